// The VRELM DAD detectors' rows, model table, parameter table and the
// operations the framework calls: identification with its rate search,
// initiation with the lamp wait and the delayed autozero, and the read and
// write dispatch onto the polled commands.
#include "drivers/ccd/vrelm_dad.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

#ifndef DPS_EMPHASIS
#define DPS_EMPHASIS 0x1u  // the on-line panel's emphasised readout
#endif

namespace {

#define VRELMDAD_TEXT_D                                                                                            \
    L"VRELM06DAD/VRELM10DAD/VRELM12DAD is a UV diode array detector.\r\n\r\nThese models are available:\r\n"     \
    L"Model A\t 4ch\t 200--400 nm\t 38400bd\r\nModel B\t 1ch\t 200--400 nm\t 38400bd\r\n"                        \
    L"Model C\t 4ch\t 200--600 nm\t 38400bd\r\nModel D\t 2ch\t 200--400 nm\t 19200bd\r\n"                        \
    L"Model E\t 4ch\t 200--800 nm\t 38400bd\r\nModel F\t 4ch\t 200--800 nm\t 19200bd\r\n"                        \
    L"Model G\t 4ch\t 200--800 nm\t 19200bd\r\nModel H\t 4ch\t 200--800 nm\t 57600bd\r\n"                        \
    L"Model I\t 4ch\t 200--400 nm\t 57600bd\r\n\r\nThis unit is used in liquid chromatography in flash and "      \
    L"preparative applications. By using analytical cell can be detector used also for analytical purpose."       \
    L"\r\n\r\nThe unit has several designes: build in unit with 24 V power supply and RS232 controlling; "         \
    L"classical case with 90-264 V powering; case with keypad, display, analog outputs and 90-264 V powering; "   \
    L"external cell conection by fibers with SMA connetors."

// The three products share one description and differ in id and title alone; the id doubles as the
// name. A change made here therefore shows in the rows of all three.
constexpr DeviceInfo Row(const wchar_t* id, const wchar_t* title) {
    return DeviceInfo{.id = id, .name = id, .version = L"5.9", .title = title, .description = VRELMDAD_TEXT_D,
                      .maker = L"Tavo", .url = nullptr, .typeMask = DEVT_DETECTOR, .flags = 1, .category = nullptr};
}

constexpr DeviceInfo kInfo06 = Row(L"VRELM06DAD", L"VRELM 06 DAD Detector");
constexpr DeviceInfo kInfo10 = Row(L"VRELM10DAD", L"VRELM 10 DAD Detector");
constexpr DeviceInfo kInfo12 = Row(L"VRELM12DAD", L"VRELM 12 DAD Detector");

// Terminator 10 is the line feed that also ends the requests in this file. The baud rate is just a
// starting value: VRELMDAD_Validate replaces it with the rate of the chosen model, and FindName
// overwrites it during its search.
constexpr DRV_Link kLink = {
    .type = COML_SERIAL,
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 300,
    .retries = 0,
    .terminator = 10,
    .serial = {.baud = 38400, .dataBits = 8, .parity = 0, .stopBits = 0, .handshake = 0, .inQueue = 8192,
               .outQueue = 1024, .moreBauds = {19200, 57600, 115200}},
    .tcp = {.host = L"192.168.1.100", .port = 10001, .connectTimeout = 3500, .flags = 4},
};

// The position of a row is the value stored in the Model parameter and equals the letter minus
// 'A', so model C is row 2. kModelTexts must keep the same order, and VRELMDAD_ModelOf must know
// the number of rows. The numbers used in this file are the channel count, the upper wavelength
// limit and the baud rate.
const VrelmDadModel kModels[] = {
    {'A', L"Vrelm06(10)DAD400 4ch (Model A)", 4, 410, 38400, 400},
    {'B', L"Vrelm06(10)DAD400 1ch (Model B)", 1, 410, 38400, 400},
    {'C', L"Vrelm06(10)DAD600 4ch (Model C)", 4, 630, 38400, 750},
    {'D', L"Vrelm06(10)DAD400 2ch (Model D)", 2, 410, 19200, 750},
    {'E', L"Vrelm06(10)DAD800 4ch (Model E)", 4, 850, 38400, 1200},
    {'F', L"Vrelm06(10)DAD800 2ch (Model F)", 2, 850, 19200, 2400},
    {'G', L"Vrelm06(10)DAD800 2ch (Model G)", 2, 850, 19200, 1600},
    {'H', L"Vrelm12DAD800 4ch (Model H)", 4, 850, 57600, 1200},
    {'I', L"Vrelm12DAD400 4ch (Model I)", 4, 410, 57600, 300},
};
// Stands in for an index beyond the table or a device without parameters. It carries the numbers
// of model A, so callers can use channels, limit and rate without a null check.
const VrelmDadModel kOtherModel = {'?', L"", 4, 410, 38400, 400};

// The lists from here on hold their items one after another, each ended by a zero, with an empty
// item as the end. A parameter stores the item's position, so inserting an item in the middle
// changes the meaning of stored values.
const wchar_t kModelTexts[] =
    L"Vrelm06(10)DAD400 4ch (Model A)\0Vrelm06(10)DAD400 1ch (Model B)\0Vrelm06(10)DAD600 4ch (Model C)\0"
    L"Vrelm06(10)DAD400 2ch (Model D)\0Vrelm06(10)DAD800 4ch (Model E)\0Vrelm06(10)DAD800 2ch (Model F)\0"
    L"Vrelm06(10)DAD800 2ch (Model G)\0Vrelm12DAD800 4ch (Model H)\0Vrelm12DAD400 4ch (Model I)\0";
// The literals are split after each zero because an octal escape takes in following digits:
// written in one piece, "\0" before "0.75 s" would swallow the first 0 and leave ".75 s". Nine
// items give the values 0 to 8, which is the upper limit in the row of this parameter; its default
// 2 is "1 s".
const wchar_t kTimeConstants[] = L"0.5 s\0" L"0.75 s\0" L"1 s\0" L"2 s\0" L"4 s (v.55)\0" L"8 s (v.55)\0"
                                 L"16 s (v.55)\0" L"0.2 s (v.56)\0" L"0.1 s (v.56)\0";
// Item 0 stands for no function. VRELMDAD_SignalNameField walks this list to name channel D, so
// the texts also appear in signal labels.
const wchar_t kDFunctions[] = L"----\0A+B\0A\u2212B\0(A+B)/2\0(A\u2212B)/2\0max(A,B)\0A/B\0\u2212A\0|A|\0";
const wchar_t kDisabledEnabled[] = L"Disabled\0Enabled\0";
const wchar_t kOffOn[] = L"Off\0On\0";
// Also split because the items begin with digits. The default 4 in the parameter table selects "1
// AU/V", and the default 3 of the brightness list below selects "4 (50%)".
const wchar_t kRatios[] = L"0.05 AU/V\0" L"0.1 AU/V\0" L"0.25 AU/V\0" L"0.5 AU/V\0" L"1 AU/V\0" L"2 AU/V\0"
                          L"3 AU/V\0" L"5 AU/V\0";
const wchar_t kBrightness[] =
    L"1 (12.5%)\0" L"2 (25%)\0" L"3 (37.5%)\0" L"4 (50%)\0" L"5 (62.5%)\0" L"6 (75%)\0" L"7 (87.5%)\0" L"8 (100%)\0";
const wchar_t kShowText[] = L"None\0Wavelength\0Value\0Both\0";
const wchar_t kShowGrids[] = L"None\0X\0Y\0Both\0";
// VRELMDAD_Identify writes positions of this list as plain numbers 0 to 3, so the order here and
// the values of its type variable must change together.
const wchar_t kTypeModels[] = L"Vrelm06DAD\0Vrelm10DAD\0V735\0Vrelm12DAD\0";

// Packs both bounds of a range into one whole number. The row columns for default and limits also
// have to hold fractions such as 0.5, so the pair travels as a double, which represents a 32-bit
// whole number exactly.
constexpr double Range(uint32_t from, uint32_t to) { return double(DPK_RANGE_MAKE(from, to)); }

// A row names its parameter index itself because the numbering has gaps: 35 to 37 and 49 have no
// row.
struct TableRow {
    int index;
    DRV_ParamRow row;
    // Ties together the parameters of channels A to D: 1 for wavelengths, 2 for absorbances, 3 for
    // intensities and 4 for analog offsets. Zero means no group, as for absorbance W.
    uint32_t group = 0;
};

#define U DVT_UINT
#define D DVT_DOUBLE
// The first number is the parameter index, and the switches in VRELMDAD_ReadParam and
// VRELMDAD_WriteParam use the same numbers as plain literals, so renumbering a row means changing
// them too. The wavelength limits 190 and 410 given here are provisional, since VRELMDAD_Validate
// sets them from the model. The length of a blob row must cover the structure laid over it, or its
// accessor returns null.
const TableRow kRows[] = {
    {0, {L"Model", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kModelTexts, 4}},
    {1, {L"Lamp", nullptr, nullptr, 0x808, DVT_BOOL, DPK_SWITCH, DPS_EMPHASIS}},
    {2, {L"Wavelength", L"length", L"nm", 0x388B, D, 0, 0, nullptr, 254, 190, 410, L" A"}, 1},
    {3, {L"Wavelength", L"length", L"nm", 0x308B, D, 0, 0, nullptr, 254, 190, 410, L" B"}, 1},
    {4, {L"Wavelength", L"length", L"nm", 0x308B, D, 0, 0, nullptr, 254, 190, 410, L" C"}, 1},
    {5, {L"Wavelength", L"length", L"nm", 0x308B, D, 0, 0, nullptr, 254, 190, 410, L" D"}, 1},
    {6, {L"Half width", nullptr, nullptr, 0x8C3, U, 0, 0, nullptr, 4}},
    {7, {L"Time constant", nullptr, nullptr, 0x2883, U, DPK_LIST, 0, kTimeConstants, 2, 0, 8}},
    {8, {L"Status", nullptr, nullptr, 0x801, U, DPK_READOUT, DPS_EMPHASIS}},
    {9, {L"Error", nullptr, nullptr, 0x1, U, DPK_HEX}},
    {10, {L"Life time", L"time", L"h", 0x220805, D}},
    {11, {L"No. of lamps", nullptr, nullptr, 0x5, U}},
    {12, {L"Absorbance", L"absorbance", L"mAU", 0x4240B00, D, 0, 0, nullptr, 0, 0, 0, L" A"}, 2},
    {13, {L"Absorbance", L"absorbance", L"mAU", 0x240300, D, 0, 0, nullptr, 0, 0, 0, L" B"}, 2},
    {14, {L"Absorbance", L"absorbance", L"mAU", 0x240300, D, 0, 0, nullptr, 0, 0, 0, L" C"}, 2},
    {15, {L"Absorbance", L"absorbance", L"mAU", 0x240300, D, 0, 0, nullptr, 0, 0, 0, L" D"}, 2},
    {16, {L"Intensity", L"relative", L"%", 0x200001, D, 0, 0, nullptr, 0, 0, 0, L" A"}, 3},
    {17, {L"Intensity", L"relative", L"%", 0x200001, D, 0, 0, nullptr, 0, 0, 0, L" B"}, 3},
    {18, {L"Intensity", L"relative", L"%", 0x200001, D, 0, 0, nullptr, 0, 0, 0, L" C"}, 3},
    {19, {L"Intensity", L"relative", L"%", 0x200001, D, 0, 0, nullptr, 0, 0, 0, L" D"}, 3},
    {20, {L"Absorbance", L"absorbance", L"mAU", 0x200700, D, 0, 0, nullptr, 0, 0, 0, L" W"}},
    {21, {L"D-function", nullptr, nullptr, 0x400088B, U, DPK_LIST, 0, kDFunctions, 0}},
    {22, {L"D-threshold", L"voltage", L"mV", 0x4203883, D, 0, 0, nullptr, 1.0, 0.5, 999.99}},
    {23, {L"Autozero at injection", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kDisabledEnabled, 0}},
    {24, {L"Lamp at power-on", nullptr, nullptr, 0x4000883, U, DPK_LIST, 0, kOffOn, 0}},
    {25, {L"Analog output ratio", nullptr, nullptr, 0x4000883, U, DPK_LIST, 0, kRatios, 4}},
    {26, {L"Analog out. offset", L"voltage", L"mV", 0x4200883, D, 0, 0, nullptr, 0, -250, 250, L" A"}, 4},
    {27, {L"Analog out. offset", L"voltage", L"mV", 0x4200083, D, 0, 0, nullptr, 0, -250, 250, L" B"}, 4},
    {28, {L"Analog out. offset", L"voltage", L"mV", 0x4200083, D, 0, 0, nullptr, 0, -250, 250, L" C"}, 4},
    {29, {L"Analog out. offset", L"voltage", L"mV", 0x4200083, D, 0, 0, nullptr, 0, -250, 250, L" D"}, 4},
    {30, {L"Brightness", nullptr, nullptr, 0x4000883, U, DPK_LIST, 0, kBrightness, 3}},
    {31, {L"Scan range", L"length", L"nm", 0x3883, U, DPK_RANGE, 0, nullptr, Range(250, 350), Range(190, 190),
          Range(850, 850)}},
    {32, {L"Show text by", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kShowText, 2}},
    {33, {L"Show grids by", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kShowGrids, 0}},
    {34, {L"Available range", L"length", L"nm", 0x1, U, DPK_RANGE, 0, nullptr, Range(190, 410)}},
    {38, {L"t_eabs", nullptr, nullptr, 0, U}},
    {39, {L"t_eint", nullptr, nullptr, 0, U}},
    {40, {L"t_eabsw", nullptr, nullptr, 0, U}},
    {41, {L"t_buffer", nullptr, nullptr, 0x4000, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, VRELMDAD_BUFFER_BYTES}},
    {42, {L"t_scandata", nullptr, nullptr, 0x4000, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, VRELMDAD_SCAN_BYTES}},
    {43, {L"t_scansize", nullptr, nullptr, 0, U}},
    {44, {L"t_firstsignal", nullptr, nullptr, 0, U}},
    {45, {L"t_report", nullptr, nullptr, 0x4000, DVT_HEX}},
    {46, {L"Type model", nullptr, nullptr, 0x1, U, DPK_LIST, 0, kTypeModels, 0}},
    {47, {L"Display", nullptr, nullptr, 0x1, U}},
    {48, {L"i_lamp", nullptr, nullptr, 0x3, DVT_BOOL, DPK_CHECK, 0, nullptr, 1}},
    {50, {L"i_azero", nullptr, nullptr, 0x3, DVT_BOOL, DPK_CHECK, 0, nullptr, 0}},
    {51, {L"i_azdelay", nullptr, nullptr, 0x3, U, 0, 0, nullptr, 0}},
    {52, {L"d_lamp", nullptr, nullptr, 0x3, DVT_BOOL, DPK_CHECK, 0, nullptr, 0}},
    {53, {L"t_spars", nullptr, nullptr, 0x4000, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, 88}},
    {54, {L"t_online", nullptr, nullptr, 0, DVT_HEX}},
};
#undef U
#undef D

// VRELMDAD_BuildContext passes the length of this array as a literal 2. A further action needs
// that number raised and a case in VRELMDAD_Action.
const wchar_t* const kActions[] = {L"Autozero", L"Make a beep"};

// Tab-separated menu lines of the placeholder menu, "-1" a separator.
const wchar_t kNameHelp[] =
    L"Channel id (e.g. A, B, ...)\t{ch}\0Channel wavelength or math function (e.g. 254nm)\t{wl}\0-1\0"
    L"Device label\t{dl}\0Device serial number\t{sn}\0-1\0hide menu\0";

// The order is the order of the search. 38400 comes first and serves models A, B, C and E; 19200
// serves D, F and G, and 57600 serves H and I. No row of kModels uses 115200. A model with a new
// rate must have it added here to be found by the search.
constexpr uint32_t kRates[] = {38400, 19200, 57600, 115200};
// The limits of the waits in VRELMDAD_Init, in milliseconds: how long the lamp may take to report
// on, how long it then settles, and the pause between two passes. Their uses go through DRV_Ms, so
// elapsed times must be compared with the converted value and not with the bare constant.
constexpr double kLampWaitMs = 15000;
constexpr double kLampSettleMs = 1500;
constexpr double kPassMs = 250;

// Guards the fixed parameter indexes used throughout: a context whose table is absent or too short
// is turned away before anything is indexed.
bool HasTable(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= VRELMDAD_PARAM_COUNT; }

// Does no check of its own, so the caller must have passed HasTable first.
uint32_t Word(const DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }

// Compares as many characters as head has. A shorter text differs at its closing zero, so an empty
// or cut reply gives false.
bool Begins(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

void SetFlags(DeviceContext* dev, int index, uint32_t bits, bool on) {
    ParamRecord& p = dev->params[index];
    p.flags = on ? (p.flags | bits) : (p.flags & ~bits);
}

// One identification query: 0 with the reply in rxBuf, or the link's error.
int Ask(CommLink* link, const char* request) {
    // The requests sent from this file have five characters, such as "#DTr\n", and take six bytes
    // with the closing zero. A buffer of eight therefore holds them uncut.
    if (!link->txBuf || link->txSize < 8) return ERROR_INVALID_HANDLE;
    std::snprintf(link->txBuf, link->txSize, "%s", request);
    return COM_Query(link);
}

// A spectrum stream left running would answer the name query with packets.
bool AskName(DeviceContext* dev, bool repeat) {
    // Placed before the query and repeated for each rate tried, because the switch can reach the
    // detector only when the link runs at the detector's own rate.
    VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_SPECTRUM, 0);
    int r = Ask(&dev->link, "#DTr\n");
    // Asks again only when the query itself failed; a reply with other letters is not repeated. On
    // success the name stays in rxBuf, where VRELMDAD_Identify picks it up.
    if (r != 0 && repeat) r = Ask(&dev->link, "#DTr\n");
    return r == 0 && Begins(dev->link.rxBuf, "DTr");
}

// The detector's rate: the first of the rates it can run at whose name query
// is answered; the last rate tried stays set when none is.
bool FindName(DeviceContext* dev) {
    CommLink* link = &dev->link;
    // A TCP link has no rate to search, so one query decides.
    if (link->type == COML_TCP) return AskName(dev, false);
    for (uint32_t rate : kRates) {
        link->baud = rate;
        // A rate the port does not accept is passed over and the search goes on with the next.
        // With the repeat in AskName a full search sends at most eight name queries, two at each
        // of the four rates.
        if (COM_ApplySettings(link) != 0) continue;
        if (AskName(dev, true)) return true;
    }
    return false;
}

// A text after the three reply letters, or null when the query failed, the
// reply began otherwise or the detector refused.
std::string AfterLetters(CommLink* link, const char* request, const char* letters) {
    // Failure is reported as an empty string. The step of three characters below relies on this
    // check, as letters is a three-letter prefix in each call: "SNr1234" yields "1234".
    if (Ask(link, request) != 0 || !Begins(link->rxBuf, letters)) return {};
    const char* text = link->rxBuf + 3;
    // The comparison takes the whole rest, so "SNrERR" yields an empty text while a longer text
    // that happens to begin with ERR is kept.
    if (std::strcmp(text, "ERR") == 0) return {};
    return text;
}

bool Cancelled(const DeviceProgress* progress) { return !DEV_ProgressGoesOn(progress); }

// Maps elapsed time linearly onto a part of the progress bar and cuts off the fraction. Halfway
// through the lamp wait, base 20 and span 30 give 35. Nothing is clamped here and whole must not
// be zero, so callers limit elapsed where it can overshoot.
int Percent(double base, double elapsed, double span, double whole) {
    return int(base + elapsed * span / whole);
}

void DestroyRegisterList(DeviceContext* dev) {
    ParamRecord& rec = dev->params[VRELMDAD_P_REPORT];
    // Clearing the handle after destroying the list makes a second call harmless and lets
    // VRELMDAD_RegisterList return null instead of a stale pointer. The caller must have checked
    // the table.
    if (ItemList* list = static_cast<ItemList*>(DEV_GetHandleParam(&rec))) LST_Destroy(list);
    DEV_SetHandleParam(&rec, nullptr);
}

}  // namespace

// ---- Models and blocks ----------------------------------------------------------------------------

const VrelmDadModel& VRELMDAD_ModelOf(uint32_t index) { return index < 9 ? kModels[index] : kOtherModel; }

const VrelmDadModel& VRELMDAD_DeviceModel(const DeviceContext* dev) {
    return HasTable(dev) ? VRELMDAD_ModelOf(Word(dev, VRELMDAD_P_MODEL)) : kOtherModel;
}

// The state lives in the blob of "t_spars", whose row asks for 88 bytes. If VrelmDadState outgrew
// that, this would return null: VRELMDAD_Preset would then fail and VRELMDAD_Init would skip
// loading the pending wavelengths.
VrelmDadState* VRELMDAD_State(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    const ParamRecord& p = dev->params[VRELMDAD_P_SPARS];
    if (!p.val.blob.data || p.val.blob.len < sizeof(VrelmDadState)) return nullptr;
    return static_cast<VrelmDadState*>(p.val.blob.data);
}

// Works like VRELMDAD_State on the blob of "t_scandata". Null means that no block large enough is
// there, and callers have to test for it.
VrelmDadScan* VRELMDAD_Scan(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    const ParamRecord& p = dev->params[VRELMDAD_P_SCANDATA];
    if (!p.val.blob.data || p.val.blob.len < sizeof(VrelmDadScan)) return nullptr;
    return static_cast<VrelmDadScan*>(p.val.blob.data);
}

// The list belongs to the device: VRELMDAD_Init creates it and VRELMDAD_Deinit destroys it, so
// callers must neither free it nor hold the pointer across either call.
ItemList* VRELMDAD_RegisterList(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    return static_cast<ItemList*>(DEV_GetHandleParam(&dev->params[VRELMDAD_P_REPORT]));
}

// ---- Rows --------------------------------------------------------------------------------------------

int VRELMDAD_Info06(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo06); }
int VRELMDAD_Info10(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo10); }
int VRELMDAD_Info12(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo12); }

// Builds what the three detectors have in common: link defaults, parameters, actions and
// operations. The operations come last, so a return for lack of memory leaves them unset by this
// function.
int VRELMDAD_BuildContext(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.errors = 0;
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 25, 100, 500);
    dev->readAllAtOnce = 1;
    dev->dnAvailable = 1;
    // While this is 0, VRELMDAD_Validate leaves the signal labels alone; the format below takes
    // effect there once the option is set.
    dev->dnUse = 0;
    UTL_CopyTextW(dev->dnFormat, DEV_DNFORMAT_LEN, L"Abs {wl}");
    dev->dnHelp = kNameHelp;

    if (!DRV_AllocParams(dev, VRELMDAD_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    for (const TableRow& r : kRows) {
        // Rows are initialised one at a time, since the gaps in the numbering rule out handing
        // over the table as one continuous run. The allocation above must have succeeded, because
        // the group is then written straight into the record.
        if (DRV_InitParams(dev, r.index, &r.row, 1) != 0) return ERROR_OUTOFMEMORY;
        dev->params[r.index].group = r.group;
    }
    if (DRV_BuildActions(dev, kActions, 2)) return ERROR_OUTOFMEMORY;

    DeviceOps& ops = dev->ops;
    // Installs the information of the VRELM 06 for every variant; VRELMDAD_Create10 and
    // VRELMDAD_Create12 replace that single operation afterwards.
    DRV_SetCoreOps(dev, {.info = VRELMDAD_Info06, .identify = VRELMDAD_Identify, .validate = VRELMDAD_Validate,
                         .init = VRELMDAD_Init, .deinit = VRELMDAD_Deinit, .action = VRELMDAD_Action,
                         .read = VRELMDAD_ReadParam, .write = VRELMDAD_WriteParam});
    ops.OpSearch = VRELMDAD_Search;
    ops.OpOpen = VRELMDAD_Open;
    ops.OpClose = VRELMDAD_Close;
    ops.OpPreset = VRELMDAD_Preset;
    ops.OpEvent = VRELMDAD_Event;
    ops.OpAutozero = VRELMDAD_Autozero;
    ops.OpGetSignal = VRELMDAD_GetSignal;
#if VELTAR_DRIVER_PAGES
    // The window procedures are bound only in a build with VELTAR_DRIVER_PAGES, which keeps a
    // build without the user interface from needing them at link time.
    ops.OpParamPage = VRELMDAD_ParamPageProc;
    ops.OpStartStopPage = VRELMDAD_StartStopPageProc;
    ops.OpPanel = VRELMDAD_PanelProc;
#endif
    return 0;
}

int VRELMDAD_Create06(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return VRELMDAD_BuildContext(dev);
}

int VRELMDAD_Create10(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = VRELMDAD_BuildContext(dev);
    // Has to follow VRELMDAD_BuildContext, which would otherwise put the VRELM 06 information
    // back.
    dev->ops.OpInfo = VRELMDAD_Info10;
    return r;
}

int VRELMDAD_Create12(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = VRELMDAD_BuildContext(dev);
    dev->ops.OpInfo = VRELMDAD_Info12;
    return r;
}

// ---- Link ------------------------------------------------------------------------------------------------

int VRELMDAD_Search(DeviceContext* dev, ItemList* results) {
    return DLA_FindModules(dev, results, L"*VRELM*|*NVCM*", 0, "WEXAR7");
}

int VRELMDAD_Open(DeviceContext* dev) { return CCDD_OpenLink(dev, 8192); }

int VRELMDAD_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return COM_Close(&dev->link);
}

// ---- Identification -----------------------------------------------------------------------------------

int VRELMDAD_Identify(DeviceContext* dev, wchar_t* model, wchar_t* hardware, wchar_t* firmware, wchar_t* serial) {
    // The result is 1 for a recognised detector and 0 otherwise, not an error code, so a null
    // device also answers 0.
    if (!dev) return 0;
    CommLink* link = &dev->link;
    if (!FindName(dev)) return 0;

    // Copied because the next query overwrites rxBuf. The comparisons below take the whole reply,
    // so a name with anything added counts as unknown.
    const std::string name = link->rxBuf;
    uint32_t type;
    if (name == "DTrVRELM06DAD") {
        type = 0;
    } else if (name == "DTrVRELM10DAD") {
        type = 1;
    } else if (name == "DTrV-735") {
        type = 2;
    } else {
        // A device that answers but is not of this family must not keep an identity from an
        // earlier run.
        DRV_ClearIdentity(dev);
        return 0;
    }
    std::string item0 = name.substr(3);

    // Only a unit with the display unit answers this at all, even with an
    // error line.
    const bool display = Ask(link, "#XNr\n") == 0;
    if (display) {
        // The name given by the display unit overrides the detector's own. A unit that answers
        // "DTrVRELM06DAD" but "XNrVRELM10DAD" here is recorded as type 1; any other text still
        // counts as a display but changes no name.
        const std::string xn = link->rxBuf;
        if (xn == "XNrVRELM10DAD" || xn == "XNrV-735") {
            type = xn == "XNrVRELM10DAD" ? 1 : 2;
            item0 = xn.substr(3);
        }
    }

    uint32_t modelIndex = 0;
    // If this query fails or is refused, the model index stays 0, which is model A, and no model
    // text is added to the name.
    if (Ask(link, "#MDr\n") == 0 && Begins(link->rxBuf, "MDr") && !Begins(link->rxBuf + 3, "ERR")) {
        const std::string md = link->rxBuf + 3;
        const char letter = md.empty() ? 0 : md[0];
        modelIndex = letter >= 'B' && letter <= 'I' ? uint32_t(letter - 'A') : 0;
        // Rows 7 and 8 are models H and I, the two Vrelm12 entries of kModels. The letter decides
        // here whatever name the detector or its display unit gave.
        if (modelIndex == 7 || modelIndex == 8) {
            type = 3;
            item0 = "VRELM12DAD";
        } else if (type == 1) {
            item0 = "VRELM10DAD";
        }
        // The full text after the reply letters is appended, not just the model letter: VRELM10DAD
        // with the reply "MDrC" becomes "VRELM10DAD-C".
        item0 += "-" + md;
    }

    const std::string hw = AfterLetters(link, "#HWr\n", "HWr");
    const std::string sw = AfterLetters(link, "#SWr\n", "SWr");
    const std::string sn = AfterLetters(link, "#SNr\n", "SNr");
    // The list holds 120 characters with its closing empty item: the type
    // and model text keeps at most 40 of them, the others what is left.
    if (item0.size() > 40) item0.resize(40);
    // The pointers refer to the local strings above, which must stay unchanged until
    // DRV_SetIdentity has returned. The order is model, hardware, firmware, serial.
    const char* fields[4] = {item0.c_str(), hw.c_str(), sw.c_str(), sn.c_str()};
    DRV_SetIdentity(dev, fields, model, hardware, firmware, serial, "n/a");

    if (HasTable(dev)) {
        DRV_PutWord(&dev->params[VRELMDAD_P_TYPE_MODEL], type);
        DRV_PutWord(&dev->params[VRELMDAD_P_DISPLAY], display ? 1u : 0u);
        // A caller that passes a buffer for the model gets the text and the Model setting stays as
        // it was. Only a call without that buffer stores the model found.
        if (!model) DRV_PutWord(&dev->params[VRELMDAD_P_MODEL], modelIndex);
    }
    return 1;
}

// ---- Initiation -------------------------------------------------------------------------------------------

int VRELMDAD_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // The identity check comes first, so that nothing is switched on a detector that fails it.
    if (const int r = CCDD_CheckModel(dev, &dev->params[VRELMDAD_P_MODEL], VRELMDAD_Identify)) return r;

    DEV_SetProgress(10, DRV_Text(L"Unsubscribe data"), progress);
    // A running stream would put its packets among the replies of the polled commands that follow.
    // The spectrum stream is already switched off by AskName.
    VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_ABSORBANCE, 0);
    VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_INTENSITY, 0);

    // Finds the first enabled signal. With no signals, or with all of them disabled, the stored
    // index is 0.
    uint32_t first = 0;
    for (uint16_t i = 0; dev->signals && i < dev->signalCount; ++i) {
        if (!dev->signals[i].disabled) {
            first = i;
            break;
        }
    }
    DRV_PutWord(&dev->params[VRELMDAD_P_FIRST_SIGNAL], first);

    // A second initiation without a deinitiation between them must not
    // leave the first list behind.
    DestroyRegisterList(dev);
    // The list has to exist before the register report is read further down. From here on the
    // parameter owns it.
    DEV_SetHandleParam(&dev->params[VRELMDAD_P_REPORT], LST_Create(VRELMDAD_RegisterRowProc));

    uint32_t lamp = 0;
    if (VRELMDAD_CmdLPr(dev, 1, &lamp, nullptr) != 0) return 0;
    bool lampReadFailed = false;
    const bool lampWanted = DRV_Flag(dev, VRELMDAD_P_I_LAMP);
    // A lamp that is already on skips both the wait and the settling time.
    if (lampWanted && !lamp) {
        DEV_SetProgress(20, DRV_Text(L"Setting lamp on"), progress);
        if (const int r = VRELMDAD_CmdLPw(dev, 1)) return r;
        const double start = DRV_NowMs();
        for (;;) {
            if (VRELMDAD_CmdLPr(dev, 1, &lamp, nullptr) != 0) {
                lampReadFailed = true;
                break;
            }
            const double elapsed = DRV_NowMs() - start;
            // Tested after the query and before the sleep, so a lamp that lights late is still
            // noticed on the last pass. Running out of time is no error: lamp stays 0, initiation
            // goes on, and the autozero below is skipped.
            if (lamp || elapsed >= DRV_Ms(kLampWaitMs)) break;
            if (Cancelled(progress)) return ERROR_OPERATION_ABORTED;
            DRV_Sleep(DRV_Ms(kPassMs));
            DEV_SetProgress(Percent(20, DRV_NowMs() - start, 30, DRV_Ms(kLampWaitMs)), DRV_Text(L"Wait for lamp"),
                            progress);
        }
        const double settle = DRV_NowMs();
        while (DRV_NowMs() - settle < DRV_Ms(kLampSettleMs)) {
            if (Cancelled(progress)) return ERROR_OPERATION_ABORTED;
            DRV_Sleep(DRV_Ms(kPassMs));
            const double elapsed = DRV_NowMs() - settle;
            // The last sleep can run past the settling time, so elapsed is capped to keep this
            // stage from showing more than 50 + 20 = 70 percent. Half the time gives 60.
            DEV_SetProgress(Percent(50, elapsed < DRV_Ms(kLampSettleMs) ? elapsed : DRV_Ms(kLampSettleMs), 20,
                                    DRV_Ms(kLampSettleMs)),
                            DRV_Text(L"Wait for lamp"), progress);
        }
    }

    DEV_SetProgress(70, DRV_Text(L"Setting parameters"), progress);
    if (VrelmDadState* st = VRELMDAD_State(dev)) {
        // The pending wavelengths start from the preset values of the parameters, not from the
        // current ones; VRELMDAD_Preset replaces them one by one later.
        for (int k = 0; k < 4; ++k) st->pendingWavelength[k] = dev->params[VRELMDAD_P_WAVELENGTH + k].preset.d;
        st->reportedErrors = 0;
    }
    // The results of these two reads are ignored on purpose of continuing: a detector that does
    // not give its range or registers can still be initiated.
    VRELMDAD_ReadParam(dev, VRELMDAD_P_AVAILABLE_RANGE);
    VRELMDAD_ReadParam(dev, VRELMDAD_P_REPORT);

    // Here lamp holds the latest answer of the detector, so an autozero is made only with the lamp
    // reported on. It also needs the lamp option, even if the lamp was burning before initiation.
    if (lampWanted && DRV_Flag(dev, VRELMDAD_P_I_AZERO) && lamp) {
        DEV_SetProgress(80, DRV_Text(L"Autozero"), progress);
        // The setting is in seconds: 3 becomes 3000 ms. With 0 the loop below has nothing to wait
        // for and the autozero follows at once.
        const double delay = double(Word(dev, VRELMDAD_P_I_AZDELAY)) * 1000.0;
        const double start = DRV_NowMs();
        while (DRV_NowMs() - start < DRV_Ms(delay)) {
            if (Cancelled(progress)) return ERROR_OPERATION_ABORTED;
            DRV_Sleep(DRV_Ms(kPassMs));
            const double elapsed = DRV_NowMs() - start;
            if (delay > 0)
                DEV_SetProgress(Percent(60, elapsed < DRV_Ms(delay) ? elapsed : DRV_Ms(delay), 40, DRV_Ms(delay)),
                                DRV_Text(L"Autozero"), progress);
        }
        // A failed autozero ends initiation with its error. On success the status is read
        // afterwards, so that the stored state is the one after the command.
        if (const int r = VRELMDAD_CmdZRw(dev)) return r;
        VRELMDAD_ReadParam(dev, VRELMDAD_P_STATUS);
    } else {
        VRELMDAD_ReadParam(dev, VRELMDAD_P_STATUS);
        if (lampReadFailed) return 0;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int VRELMDAD_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // Decides by the stored lamp value and sends no query. The result of the switch command is
    // ignored, so an unreachable detector does not prevent the cleanup below.
    if (DRV_Flag(dev, VRELMDAD_P_D_LAMP) && Word(dev, VRELMDAD_P_LAMP) == 1) {
        DEV_SetProgress(0, DRV_Text(L"Setting lamp off"), progress);
        VRELMDAD_CmdLPw(dev, 0);
    }
    DestroyRegisterList(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// ---- Settings -----------------------------------------------------------------------------------------------

int VRELMDAD_Validate(DeviceContext* dev, int index) {
    // Only -1, the check of the settings as a whole, does any work; a single parameter is accepted
    // as it is.
    if (index != -1 || !HasTable(dev)) return 1;
    const uint32_t m = Word(dev, VRELMDAD_P_MODEL);
    const VrelmDadModel& model = VRELMDAD_ModelOf(m);
    // Starts at 1 because every model has channel A. For model D with two channels, B keeps its
    // signal and program flags while C and D lose them, which withdraws them from use without
    // deleting their values.
    for (int k = 1; k < 4; ++k) {
        const bool used = k < model.channels;
        SetFlags(dev, VRELMDAD_P_ABSORBANCE + k, DPF_SIGNAL, used);
        SetFlags(dev, VRELMDAD_P_WAVELENGTH + k, DPF_PROGRAM | DPF_INITWRITE, used);
    }
    // Index 6 is model G, the one model that offers absorbance W as a signal.
    SetFlags(dev, VRELMDAD_P_ABSORBANCE_W, DPF_SIGNAL, m == 6);
    dev->link.baud = model.baud;
    for (int k = 0; k < 4; ++k) {
        ParamRecord& p = dev->params[VRELMDAD_P_WAVELENGTH + k];
        // The limits are set for all four channels, used or not. A change from model A to model E
        // raises the upper one from 410 to 850 nm.
        p.min.d = VRELMDAD_LOWER_NM;
        p.max.d = model.upperNm;
    }
    // Runs after the flags and limits are settled.
    if (dev->dnUse) VRELMDAD_UpdateSignalNames(dev);
    return 1;
}

int VRELMDAD_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    VrelmDadState* st = VRELMDAD_State(dev);
    if (!st || !value) return ERROR_INVALID_HANDLE;
    // The value is just noted in the state block and no command is sent. Channel C, at the third
    // wavelength index, goes to slot 2. Other parameters are accepted without being stored.
    if (index >= VRELMDAD_P_WAVELENGTH && index < VRELMDAD_P_WAVELENGTH + 4)
        st->pendingWavelength[index - VRELMDAD_P_WAVELENGTH] = value->d;
    else if (index >= VRELMDAD_P_AO_OFFSET && index < VRELMDAD_P_AO_OFFSET + 4)
        st->pendingOffset[index - VRELMDAD_P_AO_OFFSET] = value->d;
    return 0;
}

// ---- Dispatch ------------------------------------------------------------------------------------------------

int VRELMDAD_ReadParam(DeviceContext* dev, int index) {
    // The case numbers are the indexes of kRows. Passing 1 as fetch makes the commands ask the
    // detector and not answer from the stored value; the null pointers mean that the caller takes
    // the result from the parameter record.
    if (!HasTable(dev)) return 1;
    switch (index) {
        case 1: return VRELMDAD_CmdLPr(dev, 1, nullptr, nullptr);
        case 2: case 3: case 4: case 5: return VRELMDAD_CmdWLr(dev, 1, index - 2, nullptr, nullptr);
        case 6: return VRELMDAD_CmdHFr(dev, 1, nullptr, nullptr);
        case 7: return VRELMDAD_CmdTCr(dev, 1, nullptr, nullptr);
        // 0x7FFF matches no row of the table and is answered with the same status query as
        // parameter 8.
        case 8: case 0x7FFF: return VRELMDAD_CmdSTr(dev, 1, nullptr, nullptr);
        case 10: return VRELMDAD_CmdLLr(dev, 1, nullptr, nullptr);
        case 12: case 13: case 14: case 15:
            return VRELMDAD_GetSignal(dev, 1, uint32_t(index - 12), nullptr, nullptr, nullptr);
        // Absorbance W is signal 4, directly after the four channels, although its parameter index
        // does not follow theirs.
        case 20: return VRELMDAD_GetSignal(dev, 1, 4, nullptr, nullptr, nullptr);
        case 16: return VRELMDAD_CmdITr(dev, 1, 0, nullptr, nullptr);
        // Intensities B to D send no command of their own; they return the status already stored
        // in their records. Only the read of channel A queries the detector.
        case 17: case 18: case 19: return int(DRV_PeekStatus(&dev->params[index]));
        case 21: return VRELMDAD_CmdODr(dev);
        case 22: return VRELMDAD_CmdOTr(dev);
        case 24: return VRELMDAD_CmdALr(dev);
        case 25: return VRELMDAD_CmdXGr(dev);
        case 26: case 27: case 28: case 29: return VRELMDAD_CmdXOr(dev, 1, index - 26, nullptr, nullptr);
        case 30: return VRELMDAD_CmdXBr(dev);
        // The two range reads share one command function: 1 selects the scan range and 0 the range
        // available on the detector.
        case 31: return VRELMDAD_CmdRangeRead(dev, 1, 1, nullptr, nullptr);
        case 34: return VRELMDAD_CmdRangeRead(dev, 0, 1, nullptr, nullptr);
        case 42: return VRELMDAD_CmdSpectrum(dev, 1, nullptr, nullptr, nullptr, nullptr);
        case 45: return VRELMDAD_CmdZIv(dev);
        default: return 1;
    }
}

int VRELMDAD_WriteParam(DeviceContext* dev, int index, const ParamValue* value) {
    // Unlike the read side, this answers 0 both here and for a parameter without a case, so
    // settings kept by the driver alone, such as the display options, are written without a
    // command.
    if (!HasTable(dev) || !value) return 0;
    // Read from the union for every parameter but used only for the whole-number ones.
    // Wavelengths, threshold and offsets take value->d instead; a new case must use the member
    // that matches the type in its row.
    const uint32_t low = value->u;
    switch (index) {
        case 1: return VRELMDAD_CmdLPw(dev, low != 0);
        case 2: case 3: case 4: case 5: return VRELMDAD_CmdWLw(dev, index - 2, value->d);
        case 6: return VRELMDAD_CmdHFw(dev, low);
        case 7: return VRELMDAD_CmdTCw(dev, low);
        case 21: return VRELMDAD_CmdODw(dev, low);
        case 22: return VRELMDAD_CmdOTw(dev, value->d);
        case 24: return VRELMDAD_CmdALw(dev, low);
        case 25: return VRELMDAD_CmdXGw(dev, low);
        case 26: case 27: case 28: case 29: return VRELMDAD_CmdXOw(dev, index - 26, value->d);
        case 30: return VRELMDAD_CmdXBw(dev, low);
        // Passes on both bounds still packed in one word, as made by DPK_RANGE_MAKE.
        case 31: return VRELMDAD_CmdWSw(dev, low);
        default: return 0;
    }
}

int VRELMDAD_Action(DeviceContext* dev, int index) {
    // A context whose actions were never built does nothing and returns 0, the same answer as for
    // an unknown index.
    if (!dev || !dev->actions || dev->actionCount == 0) return 0;
    switch (index) {
        case VRELMDAD_ACTION_AUTOZERO: return VRELMDAD_CmdZRw(dev);
        case VRELMDAD_ACTION_BEEP: return VRELMDAD_CmdSGw(dev, 2);
        default: return 0;
    }
}

int VRELMDAD_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return VRELMDAD_CmdZRw(dev);
}

int VRELMDAD_Event(DeviceContext* dev, int code, int arg) {
    if (!dev) return 0;
    // With the query bit set, the caller only asks whether the event is supported, so this must
    // return before any case that acts. Spectrum and lamp events answer 1, others 0.
    if (code & DEVE_QUERY) {
        const int asked = code & ~DEVE_QUERY;
        return asked == DEVE_SPECTRUM || asked == DEVE_LAMPS ? 1 : 0;
    }
    switch (code) {
        case DEVE_SPECTRUM:
            if (HasTable(dev)) {
                // The panel presses its own "Scan..." button.
                if (HWND panel = static_cast<HWND>(DEV_GetHandleParam(&dev->params[VRELMDAD_P_ONLINE])))
                    SendMessageW(panel, WM_COMMAND, 5101, 1);
            }
            return 1;
        case DEVE_LAMPS:
            // Any nonzero argument switches the lamp on. The result of the command is dropped, so
            // the event reports handled even if the detector did not answer.
            VRELMDAD_CmdLPw(dev, arg != 0);
            return 1;
        default: return 0;
    }
}

// ---- Signal names ------------------------------------------------------------------------------------------------

int VRELMDAD_SignalNameField(DeviceContext* dev, int signal, int placeholder, wchar_t* out, int length) {
    // Serves the four channels 0 to 3 only; signal 4, absorbance W, gets no text. The placeholder
    // number is the position in kPlaceholders of VRELMDAD_UpdateSignalNames.
    if (!HasTable(dev) || !out || length < 1 || signal < 0 || signal > 3) return 0;
    wchar_t text[64] = L"";
    switch (placeholder) {
        case 0: text[0] = wchar_t(L'A' + signal); break;
        case 1: {
            const uint32_t fn = Word(dev, VRELMDAD_P_D_FUNCTION);
            // Channel D carries the result of the math function when one is chosen, so its name
            // shows the function and not the wavelength.
            if (signal == 3 && fn != 0) {
                const wchar_t* list = dev->params[VRELMDAD_P_D_FUNCTION].guid;
                for (uint32_t i = 0; list && *list && i < fn; ++i) list += std::wcslen(list) + 1;
                UTL_CopyTextW(text, 64, list && *list ? list : L"???");
            } else {
                // Rounds to whole nanometres, so 254.0 reads "254nm".
                PLT_swprintf(text, 64, L"%.0lfnm", dev->params[VRELMDAD_P_WAVELENGTH + signal].val.d);
            }
            break;
        }
        // An empty label falls back to the model text, and below an empty serial number shows as
        // "<sn>", so a label never has an unexplained gap.
        case 2: UTL_CopyTextW(text, 64, *DEV_GetLabel(dev) ? DEV_GetLabel(dev) : DEV_GetModel(dev)); break;
        case 3: UTL_CopyTextW(text, 64, *DEV_GetSerial(dev) ? DEV_GetSerial(dev) : L"<sn>"); break;
        default: break;
    }
    UTL_CopyTextW(out, size_t(length), text);
    return 1;
}

void VRELMDAD_UpdateSignalNames(DeviceContext* dev) {
    if (!HasTable(dev)) return;
    // The order must match the case numbers in VRELMDAD_SignalNameField, and the tags those
    // offered by kNameHelp. The null ends the list.
    static const wchar_t* const kPlaceholders[] = {L"{ch}", L"{wl}", L"{dl}", L"{sn}", nullptr};
    const wchar_t* format = dev->dnFormat[0] ? dev->dnFormat : L"Abs {wl}";
    for (int k = 0; k < 4; ++k) {
        // One more than the 64 passed below, leaving room for the closing zero.
        wchar_t name[65];
        // A label is replaced only when the expansion succeeds; otherwise the channel keeps the
        // one it had.
        if (DEV_ExpandSignalName(dev, k, format, kPlaceholders, VRELMDAD_SignalNameField, name, 64))
            DEV_SetSignalLabel(dev, k, name);
    }
}
