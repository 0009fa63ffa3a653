// The VRELM06 filter detectors: built-in UV detectors with a lamp and an
// interference filter, VRELM06DUAL at two fixed wavelengths (channels A and
// B), VRELM06SINGLE at one. Twins of one body: each reads its own table
// (records, identification text, link, the few answers in which they
// differ); the commands are those of vrelm06_commands.
#include "drivers/hash/vrelm06.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/hash/vrelm06_commands.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "foundation/translate.h"
#endif

namespace {

// These are positions in the record array and so row numbers of kDualParams: D_STATUS is 4 because
// the status row stands fifth there. A new record has to enter the enum and the table at the same
// place. The twins part at 4, which is the status on DUAL but the auto lamp start on SINGLE, so
// the shared code compares against a Vrelm06Layout instead of these names.
enum DualParam {
    D_LAMP = 0, D_SOUND, D_DRIFT, D_FILTER, D_STATUS, D_LIFE, D_LAMPS, D_ABS_A, D_ABS_B, D_INT_A, D_INT_B, D_WL_A,
    D_WL_B, D_EDAT, D_SW, D_I_LAMP, D_I_MABS, D_I_AZERO, D_I_AZDELAY, D_D_LAMP, D_COUNT
};
// One channel instead of two takes away three records and S_AUTOLAMP adds one, so S_COUNT is 18
// against D_COUNT's 20. The start-up records close both lists in the order of
// VRELM06_ROWS_STARTUP.
enum SingleParam {
    S_LAMP = 0, S_SOUND, S_DRIFT, S_FILTER, S_AUTOLAMP, S_STATUS, S_LIFE, S_LAMPS, S_ABS, S_INT, S_WL, S_EDAT, S_SW,
    S_I_LAMP, S_I_MABS, S_I_AZERO, S_I_AZDELAY, S_D_LAMP, S_COUNT
};

// The panels' emphasis style and plain value field (devices/ui), which this
// layer does not see.
constexpr uint32_t kEmphasis = 0x1;
constexpr uint32_t kPlainField = 2;
constexpr uint32_t kSettingFlags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD;  // 0x88B
// The settings' bits less DPF_PROGRAM (0x88B - 0x8 = 0x883). The filter and the auto lamp start
// use them, the two settings that also depend on the firmware number.
constexpr uint32_t kFilterFlags = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_INITREAD;                 // 0x883
constexpr uint32_t kStatusFlags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_INITREAD;                   // 0x805
constexpr uint32_t kLifeFlags = kStatusFlags | DPF_NOUNITCONV | DPF_MAKEDECIMALS(2);            // 0x220805
// The status bits without DPF_INITREAD, for records that another record's reply fills: the lamp
// count arrives with the life time, wavelength B with wavelength A.
constexpr uint32_t kCountFlags = DPF_RECORDED | DRV_PF_SPARE4;                                   // 0x5
constexpr uint32_t kSignalFlags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_MAKEDECIMALS(2);            // 0x200300
constexpr uint32_t kIntensityFlags = DPF_RECORDED | DPF_MAKEDECIMALS(2);                        // 0x200001

// The position of a text is the value sent to the unit, so "High" is 3 and goes out as "#DLw3".
// Reordering the texts would change what a stored setting means.
const wchar_t kDriftTexts[] = L"Off\0Low\0Midd\0High\0";
// The literals are split on purpose: written in one piece, "\0" followed by the digit of "0.3 s"
// would be read as the octal escape \00 and swallow the digit. Four texts give the values 0 to 3,
// the range VRL_WriteFilter holds to.
const wchar_t kFilterTexts[] = L"RC filter\0" L"0.3 s\0" L"0.6 s\0" L"1.5 s\0";

#define VRELM06_ROW_LAMP \
    {.name = L"Lamp", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = kEmphasis}
#define VRELM06_ROW_SOUND \
    {.name = L"Sound", .flags = kSettingFlags, .type = DVT_BOOL, .guit = DPK_LIST, .value = 1}
#define VRELM06_ROW_DRIFT \
    {.name = L"Drift limiter", .flags = kSettingFlags, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDriftTexts}
#define VRELM06_ROW_FILTER \
    {.name = L"Filter", .flags = kFilterFlags, .type = DVT_UINT, .guit = DPK_LIST, .texts = kFilterTexts}
#define VRELM06_ROW_STATUS \
    {.name = L"Status", .flags = kStatusFlags, .type = DVT_UINT, .guit = kPlainField, .style = kEmphasis}
#define VRELM06_ROW_LIFE \
    {.name = L"Life time", .quantity = L"time", .unit = L"h", .flags = kLifeFlags, .type = DVT_DOUBLE}
#define VRELM06_ROW_LAMPS {.name = L"No. of lamps", .flags = kCountFlags, .type = DVT_UINT}
// The seven rows follow the order from D_EDAT to D_D_LAMP and from S_EDAT to S_D_LAMP. The first
// two are working records: over-range bits and the firmware number. By the default values a new
// device lights its lamp and sets ABS mode at start-up, but does no autozero and leaves the lamp
// alone at the end.
#define VRELM06_ROWS_STARTUP                                                             \
    {.name = L"t_edat", .type = DVT_UINT}, {.name = L"t_sw", .type = DVT_UINT},          \
        {.name = L"i_lamp", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},      \
        {.name = L"i_mabs", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},      \
        {.name = L"i_azero", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},                 \
        {.name = L"i_azdelay", .flags = DPF_ADJUSTABLE, .type = DVT_UINT},               \
    {                                                                                    \
        .name = L"d_lamp", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL                     \
    }

// The rows must stand in DualParam order. The array bound catches a row too many, but a row too
// few compiles and leaves an empty record at the end. Absorbance A carries DPF_INITREAD and B does
// not, because one "#ABr" reply fills both.
const DRV_ParamRow kDualParams[D_COUNT] = {
    VRELM06_ROW_LAMP,
    VRELM06_ROW_SOUND,
    VRELM06_ROW_DRIFT,
    VRELM06_ROW_FILTER,
    VRELM06_ROW_STATUS,
    VRELM06_ROW_LIFE,
    VRELM06_ROW_LAMPS,
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU", .flags = kSignalFlags | DPF_INITREAD,
     .type = DVT_DOUBLE, .style = kEmphasis, .suffix = L" A"},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU", .flags = kSignalFlags, .type = DVT_DOUBLE,
     .style = kEmphasis, .suffix = L" B"},
    {.name = L"Intensity", .quantity = L"relative", .unit = L"%", .flags = kIntensityFlags, .type = DVT_DOUBLE,
     .suffix = L" A"},
    {.name = L"Intensity", .quantity = L"relative", .unit = L"%", .flags = kIntensityFlags, .type = DVT_DOUBLE,
     .suffix = L" B"},
    {.name = L"Wavelength", .quantity = L"length", .unit = L"nm", .flags = kStatusFlags, .type = DVT_DOUBLE,
     .suffix = L" A"},
    {.name = L"Wavelength", .quantity = L"length", .unit = L"nm", .flags = kCountFlags, .type = DVT_DOUBLE,
     .suffix = L" B"},
    VRELM06_ROWS_STARTUP,
};

// The rows must stand in SingleParam order. The wavelength starts at 254, so a first read that
// reports 254 nm counts as no change, while 280 nm does and can rename the signal.
const DRV_ParamRow kSingleParams[S_COUNT] = {
    VRELM06_ROW_LAMP,
    VRELM06_ROW_SOUND,
    VRELM06_ROW_DRIFT,
    VRELM06_ROW_FILTER,
    {.name = L"Auto lamp start", .flags = kFilterFlags, .type = DVT_BOOL, .guit = DPK_LIST},
    VRELM06_ROW_STATUS,
    VRELM06_ROW_LIFE,
    VRELM06_ROW_LAMPS,
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU", .flags = kSignalFlags | DPF_INITREAD,
     .type = DVT_DOUBLE, .style = kEmphasis},
    {.name = L"Intensity", .quantity = L"relative", .unit = L"%", .flags = DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE},
    {.name = L"Wavelength", .quantity = L"length", .unit = L"nm", .flags = kStatusFlags, .type = DVT_DOUBLE,
     .value = 254.0},
    VRELM06_ROWS_STARTUP,
};

// The position in this list is the index Action switches on; a text moved here needs its case
// moved there.
const wchar_t* const kActions[] = {L"Autozero", L"Set ABS mode", L"Set TEST mode", L"Make a beep"};

// What both descriptions say after their first sentences.
#define VRELM06_DESCRIPTION_TAIL                                                                               \
    L"Noise level at 254 nm is +/-2x10-5 AU with an empty cell.\r\n\r\n"                                    \
    L"It serves preparative liquid chromatography and, fitted with an analytical cell, analytical work as "   \
    L"well.\r\n\r\n"                                                                                         \
    L"The unit is designed as build in unit with 24 V power supply and RS232 controlling. On request can be " \
    L"sold in classical case with 230/115 V powering."

constexpr DeviceInfo kDualInfo = {
    .id = L"VRELM06DUAL",
    .version = L"2.6",
    .title = L"VRELM 06 DUAL Detector",
    .description =
        L"VRELM06DUAL is an OEM build-in detector with an interference filter. Detector can be adjusted using "
        L"interference filter at two fixed wavelength in range of 200--600 nm. " VRELM06_DESCRIPTION_TAIL,
    .maker = DOL_MAKER,
    .typeMask = DEVT_DETECTOR,
    .flags = 1};
constexpr DeviceInfo kSingleInfo = {
    .id = L"VRELM06SINGLE",
    .version = L"2.8",
    .title = L"VRELM 06 SINGLE Detector",
    .description =
        L"VRELM06SINGLE is an OEM build-in detector with an interference filter. Detector can be adjusted using "
        L"interference filter at one fixed wavelength in range of 200--600 nm. " VRELM06_DESCRIPTION_TAIL,
    .maker = DOL_MAKER,
    .typeMask = DEVT_DETECTOR,
    .flags = 1};

// Terminator 10 is the line feed, the same character that ends the command strings.
constexpr DRV_Link kDualLink = {.timeout = 300, .terminator = 10, .serial = {.baud = 19200}};
constexpr DRV_Link kSingleLink = {.timeout = 300, .terminator = 10, .serial = {.baud = 19200, .moreBauds = {38400}}};

// The token behind a tab has to be one that VRELM06SINGLE_UpdateSignalName lists in kPlaceholders,
// otherwise the help would offer a token that is not replaced.
const wchar_t kPlaceholderHelp[] =
    L"Channel id (e.g. A, B, ...)\t{ch}\0"
    L"Channel wavelength or math function (e.g. 254nm)\t{wl}\0"
    L"-1\0"
    L"Device label\t{dl}\0"
    L"Device serial number\t{sn}\0"
    L"-1\0"
    L"hide menu\0";

// What the twins keep apart.
struct Variant {
    const DeviceInfo* info;
    const char* idReply;  // the second "#DTr" reply, whole
    Vrelm06Layout layout;
    // These are record numbers, not the settings themselves: Init and Deinit fetch the current
    // value with Word(dev, v.lampOn) and the like.
    int lampOn, mabs, azero, azdelay, lampOff;  // the start-up records
    int missing;                                // OpWrite's answer for nothing to write
};

// Maps the roles the shared commands know to DUAL's record numbers. Members not set here, such as
// autoLamp, keep the defaults of Vrelm06Layout.
Vrelm06Layout DualLayout() {
    Vrelm06Layout l;
    l.lamp = D_LAMP, l.sound = D_SOUND, l.drift = D_DRIFT, l.filter = D_FILTER, l.status = D_STATUS;
    l.life = D_LIFE, l.lamps = D_LAMPS, l.absA = D_ABS_A, l.absB = D_ABS_B, l.intA = D_INT_A, l.intB = D_INT_B;
    l.wlA = D_WL_A, l.wlB = D_WL_B, l.edat = D_EDAT, l.firmware = D_SW;
    l.dual = true;
    // The lowest firmware number that knows the filter commands. VRL_FirmwareAllows compares it
    // with the record Init fills, so 201 is turned down and 202 passes.
    l.filterFrom = 202;
    return l;
}

// absB, intB and wlB stay unset, and so does dual, which makes the value reads ask for one
// unlettered field instead of two lettered ones.
Vrelm06Layout SingleLayout() {
    Vrelm06Layout l;
    l.lamp = S_LAMP, l.sound = S_SOUND, l.drift = S_DRIFT, l.filter = S_FILTER, l.autoLamp = S_AUTOLAMP;
    l.status = S_STATUS, l.life = S_LIFE, l.lamps = S_LAMPS, l.absA = S_ABS, l.intA = S_INT, l.wlA = S_WL;
    l.edat = S_EDAT, l.firmware = S_SW;
    l.filterFrom = 112;
    l.autoLampFrom = 121;
    // Absorbance and intensity share the "t_edat" word, so their bits must differ. With 0x1 and
    // 0x2 a clean intensity read clears its own mark and leaves the absorbance mark standing.
    l.absBits[0] = 0x1;
    l.intBits[0] = 0x2;
    return l;
}

// The initialisers go by position, and the five start-up record numbers are plain ints: two of
// them swapped would still compile and make Init act on the wrong switch. The last value is what
// Write answers when there is nothing to write, 0 here and 1 for SINGLE.
const Variant kDual = {&kDualInfo, "DTrVRELM06DUAL", DualLayout(), D_I_LAMP, D_I_MABS, D_I_AZERO, D_I_AZDELAY,
                       D_D_LAMP, 0};
const Variant kSingle = {&kSingleInfo, "DTrVRELM06SINGLE", SingleLayout(), S_I_LAMP, S_I_MABS, S_I_AZERO,
                         S_I_AZDELAY, S_D_LAMP, 1};

// Create attached the variant to the device, which lets Read, Init and Deinit serve both twins
// without being told which one they have.
const Variant& Of(const DeviceContext* dev) { return DRV_Variant(dev, kDual); }
// Does no checking: Init and Deinit test DRV_HasParams before they use it, and a new caller must
// do the same.
uint32_t Word(const DeviceContext* dev, int index) { return dev->params[index].val.u; }

// Success is 1, as Init tests it, unlike the reads and commands around it, where success is 0.
int Identify(DeviceContext* dev, const Variant& v, wchar_t* model, wchar_t* second, wchar_t* firmware,
             wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return HSH_IdentifyBy(dev, "#DTr\n", v.idReply, true, model, second, firmware, serial);
}

// The wavelength read of the single detector renames its signal when the
// unit reports another wavelength.
int ReadWavelength(DeviceContext* dev, const Variant& v) {
    bool changed = false;
    const int r = VRL_ReadWavelength(dev, v.layout, 1, nullptr, nullptr, &changed);
    // VRL_ReadWavelength leaves changed false for a dual layout, so the SINGLE naming cannot touch
    // a DUAL device. The new wavelength is already in its record at this point, so the name is
    // built from it first and the listeners are told afterwards.
    if (changed && dev->dnUse) {
        VRELM06SINGLE_UpdateSignalName(dev);
        DEV_NotifySignalsChanged(dev);
    }
    return r;
}

// Finds the command by comparing the index with the layout, since the same number means different
// records on the twins. An index without a read of its own answers 1.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const Variant& v = Of(dev);
    const Vrelm06Layout& l = v.layout;
    // A negative index has to leave before the comparisons, where it could match a layout entry
    // that is negative because the variant lacks that record.
    if (index < 0) return 1;
    if (index == l.lamp) return VRL_ReadLamp(dev, l, 1, nullptr, nullptr);
    if (index == l.sound) return VRL_ReadSound(dev, l, 1, nullptr, nullptr);
    if (index == l.drift) return VRL_ReadDrift(dev, l, 1, nullptr, nullptr);
    if (index == l.filter) return VRL_ReadFilter(dev, l, 1, nullptr, nullptr);
    if (index == l.autoLamp) return VRL_ReadAutoLamp(dev, l, 1, nullptr, nullptr);
    if (index == l.status) return VRL_ReadStatus(dev, l, 1, nullptr, nullptr);
    if (index == l.life) return VRL_ReadLampLife(dev, l, 1, nullptr, nullptr);
    // Goes through the device's own signal operation, so each twin's GetSignal does the reading.
    // Mode 1 with signal 0 is the form that asks the unit.
    if (index == l.absA) return dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
    if (index == l.intA) return VRL_ReadIntensity(dev, l, 1, nullptr, nullptr);
    if (index == l.wlA) return ReadWavelength(dev, v);
    // The second channel came with the first one's reply.
    if (index == l.absB || index == l.intB || index == l.wlB) return static_cast<int>(dev->params[index].status);
    return 1;
}

// The variant is passed in rather than taken from the device, because its "missing" answer is
// needed even when the device has no parameters.
int Write(DeviceContext* dev, const Variant& v, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev)) return v.missing;
    const Vrelm06Layout& l = v.layout;
    // A null value counts as 0, so it switches the lamp, the sound or the auto start off and
    // selects the first drift or filter text.
    const uint32_t u = value ? value->u : 0;
    if (index < 0) return v.missing;
    if (index == l.lamp) return VRL_SetLamp(dev, u != 0);
    if (index == l.sound) return VRL_WriteSound(dev, l, u);
    if (index == l.drift) return VRL_WriteDrift(dev, l, u);
    if (index == l.filter) return VRL_WriteFilter(dev, l, u);
    if (index == l.autoLamp) return VRL_WriteAutoLamp(dev, l, u);
    return v.missing;
}

// The cases follow kActions. SetMode takes the unit's mode digit, 1 for ABS and 2 for TEST, and
// the beep action asks for two beeps.
int Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions || dev->actionCount < 1) return 0;
    switch (index) {
        case 0: return VRL_Autozero(dev);
        case 1: return VRL_SetMode(dev, 1);
        case 2: return VRL_SetMode(dev, 2);
        case 3: return VRL_Beep(dev, 2);
        default: return 0;
    }
}

// With DEVE_QUERY the caller asks whether the lamp event is handled, and nothing is sent. Without
// it the lamp is switched by arg. The 1 means that the event was handled; it does not report the
// unit's answer.
int Event(DeviceContext* dev, int code, int arg) {
    if (code == (DEVE_LAMPS | DEVE_QUERY)) return 1;
    if (code != DEVE_LAMPS) return 0;
    VRL_SetLamp(dev, arg != 0);
    return 1;
}

int Autozero(DeviceContext* dev) { return dev ? VRL_Autozero(dev) : ERROR_INVALID_HANDLE; }

// Start-up runs in a fixed order: identify, stop the data subscriptions, read the lamp, light it,
// set the mode, autozero. Later steps rely on earlier ones: the lamp record decides whether the
// lamp must be lit and whether an autozero makes sense.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const Variant& v = Of(dev);
    const Vrelm06Layout& l = v.layout;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (Identify(dev, v, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    // The firmware number gates the filter on both twins and the auto lamp start on SINGLE, so
    // this record must be filled before those are read or written.
    dev->params[l.firmware].val.u = DEV_GetFirmwareNumber(dev);
    DEV_SetProgress(10, DRV_Text(L"Unsubscribe data"), progress);
    // Sends "#ABu" and then "#ITu". The answers are dropped, so a unit that refuses them can still
    // start.
    VRL_Subscription(dev, "AB", 'u');
    VRL_Subscription(dev, "IT", 'u');
    int lampRead = VRL_ReadLamp(dev, l, 1, nullptr, nullptr);
    if (lampRead) return 0;
    // With "i_lamp" off nothing more is done, whatever "i_mabs" and "i_azero" say. The start-up
    // page mirrors this by listing those two as followers of the lamp box.
    if (!Word(dev, v.lampOn)) {
        DEV_SetProgress(100, DRV_Text(L"Done"), progress);
        return 0;
    }
    if (!Word(dev, l.lamp)) {
        // write receives a failure of the lamp command itself, which ends start-up with that code.
        // A lamp that just does not light in time leaves it 0: the mode is still set, and the
        // autozero below is skipped because the lamp record is still 0.
        int write = 0;
        lampRead = VRL_LampOnAndWait(dev, l, progress, &write);
        if (write) return write;
    }
    if (Word(dev, v.mabs)) {
        DEV_SetProgress(65, DRV_Text(L"Setting mode"), progress);
        VRL_SetMode(dev, 1);
    }
    // The lamp record is looked at again because the wait above may have ended with the lamp dark.
    if (Word(dev, v.azero) && Word(dev, l.lamp)) {
        DEV_SetProgress(70, DRV_Text(L"Autozero"), progress);
        const uint32_t delay = Word(dev, v.azdelay);
        // The delay is entered in seconds, so 5 becomes 5000 ms. A delay of 0 gives a wait of 0,
        // and the loop below is not entered.
        const double wait = delay ? DRV_Ms(delay * 1000.0) : 0;
        const double t0 = DRV_NowMs();
        while (DRV_NowMs() - t0 < wait && DEV_ProgressGoesOn(progress)) {
            DRV_Sleep(DRV_Ms(250));
            // Sleeping can overshoot the end, so the elapsed time is capped at wait to keep the
            // progress at 100 or below: half way shows 70 + 15 = 85. The division is sound because
            // the loop body runs only with wait above 0.
            const double elapsed = std::min(DRV_NowMs() - t0, wait);
            DEV_SetProgress(70 + static_cast<int>(30 * elapsed / wait), DRV_Text(L"Autozero"), progress);
        }
        // A failed autozero is the result of start-up, in contrast to the mode setting above,
        // whose answer is not looked at.
        if (const int r = VRL_Autozero(dev)) return r;
    } else if (lampRead) {
        return 0;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// The unit gets a command only if "d_lamp" is set and the lamp record holds 1, the value
// VRL_ParseLamp gives for a lit lamp. That record is as old as the last lamp read.
int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const Variant& v = Of(dev);
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    if (Word(dev, v.lampOff) && Word(dev, v.layout.lamp) == 1) {
        DEV_SetProgress(0, DRV_Text(L"Setting lamp off"), progress);
        VRL_SetLamp(dev, false);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// The common half of both Create functions. Link, device data, records and actions are set here;
// the caller installs the operations only after a 0, so a failed build ends before that.
int Create(DeviceContext* dev, const Variant& v, const DRV_Link& link, const DRV_ParamRow* rows, int count) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_SetVariant(dev, &v);
    DRV_ApplyLink(dev, link);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 100, 100, 500);
    if (DRV_BuildParams(dev, rows, count)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActions, static_cast<int>(std::size(kActions)))) return ERROR_OUTOFMEMORY;
    return 0;
}

}  // namespace

// ---- VRELM06DUAL ------------------------------------------------------------------------------------

int VRELM06DUAL_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kDualInfo); }
int VRELM06DUAL_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return Identify(dev, kDual, model, second, firmware, serial);
}
int VRELM06DUAL_Init(DeviceContext* dev, DeviceProgress* progress) { return Init(dev, progress); }
int VRELM06DUAL_Deinit(DeviceContext* dev, DeviceProgress* progress) { return Deinit(dev, progress); }
int VRELM06DUAL_Action(DeviceContext* dev, int index) { return Action(dev, index); }
int VRELM06DUAL_Read(DeviceContext* dev, int index) { return Read(dev, index); }
int VRELM06DUAL_Write(DeviceContext* dev, int index, const ParamValue* value) { return Write(dev, kDual, index, value); }
int VRELM06DUAL_Event(DeviceContext* dev, int code, int arg) { return Event(dev, code, arg); }
int VRELM06DUAL_Autozero(DeviceContext* dev) { return Autozero(dev); }

// One "#ABr" reply carries both channels, so a mode 1 call for signal 0 does the exchange and
// fills both records. Signal 1 is answered from its record without asking again, so it is as fresh
// as the last read of signal 0.
int VRELM06DUAL_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const Vrelm06Layout& l = kDual.layout;
    if (mode == 1 && signal == 0) return VRL_ReadAbsorbance(dev, l, 1, value, time);
    // Signal 1 selects channel B; other numbers fall back to channel A.
    const ParamRecord& rec = dev->params[signal == 1 ? l.absB : l.absA];
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    // In mode 1 the stored status tells whether the shared read worked for this channel. Other
    // modes just hand out the stored value and time and answer 0.
    return mode == 1 ? static_cast<int>(rec.status) : 0;
}

int VRELM06DUAL_Create(DeviceContext* dev, int) {
    // The operations are entered after the common build has succeeded. DUAL sets no OpValidate,
    // because it has no dynamic signal name to refresh.
    if (const int r = Create(dev, kDual, kDualLink, kDualParams, D_COUNT)) return r;
    dev->readAllAtOnce = 1;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = VRELM06DUAL_Info;
    ops.OpIdentify = VRELM06DUAL_Identify;
    ops.OpInit = VRELM06DUAL_Init;
    ops.OpDeinit = VRELM06DUAL_Deinit;
    ops.OpAction = VRELM06DUAL_Action;
    ops.OpRead = VRELM06DUAL_Read;
    ops.OpWrite = VRELM06DUAL_Write;
    ops.OpEvent = VRELM06DUAL_Event;
    ops.OpAutozero = VRELM06DUAL_Autozero;
    ops.OpGetSignal = VRELM06DUAL_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = VRELM06DUAL_ParamPageProc;
    ops.OpStartStopPage = VRELM06DUAL_StartStopPageProc;
    ops.OpPanel = VRELM06DUAL_PanelProc;
#endif
    return 0;
}

// ---- VRELM06SINGLE -------------------------------------------------------------------------------------

int VRELM06SINGLE_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kSingleInfo); }
int VRELM06SINGLE_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware,
                           wchar_t* serial) {
    return Identify(dev, kSingle, model, second, firmware, serial);
}
int VRELM06SINGLE_Init(DeviceContext* dev, DeviceProgress* progress) { return Init(dev, progress); }
int VRELM06SINGLE_Deinit(DeviceContext* dev, DeviceProgress* progress) { return Deinit(dev, progress); }
int VRELM06SINGLE_Action(DeviceContext* dev, int index) { return Action(dev, index); }
int VRELM06SINGLE_Read(DeviceContext* dev, int index) { return Read(dev, index); }
int VRELM06SINGLE_Write(DeviceContext* dev, int index, const ParamValue* value) {
    return Write(dev, kSingle, index, value);
}
int VRELM06SINGLE_Event(DeviceContext* dev, int code, int arg) { return Event(dev, code, arg); }
int VRELM06SINGLE_Autozero(DeviceContext* dev) { return Autozero(dev); }

// There is one channel, so the signal number is ignored and mode goes straight on to the
// absorbance read.
int VRELM06SINGLE_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return VRL_ReadAbsorbance(dev, kSingle.layout, mode, value, time);
}

// Index -1 is the call on which the signal name is rebuilt, provided dynamic naming is in use. The
// answer is 1 in either case, so nothing is rejected here.
int VRELM06SINGLE_Validate(DeviceContext* dev, int index) {
    if (dev && index == -1 && dev->dnUse) VRELM06SINGLE_UpdateSignalName(dev);
    return 1;
}

// Supplies the text for one placeholder; the number is its position in kPlaceholders of
// VRELM06SINGLE_UpdateSignalName. An unknown number gives an empty text and still answers 1, while
// a signal other than 0 answers 0.
int VRELM06SINGLE_SignalNamePart(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length) {
    if (!dev || !buffer || signal != 0 || length < 1) return 0;
    wchar_t text[64] = L"";
    switch (placeholder) {
        case 0: UTL_CopyTextW(text, 64, L"A"); break;
        case 1:
            // The wavelength is rounded to whole nanometres, so 254.0 becomes "254nm". Without
            // records the text stays empty.
            if (DRV_HasParams(dev)) PLT_swprintf(text, 64, L"%.0lfnm", dev->params[S_WL].val.d);
            break;
        // The label may be empty, and then the model name stands in for it.
        case 2: UTL_CopyTextW(text, 64, *DEV_GetLabel(dev) ? DEV_GetLabel(dev) : DEV_GetModel(dev)); break;
        case 3: UTL_CopyTextW(text, 64, *DEV_GetSerial(dev) ? DEV_GetSerial(dev) : L"<sn>"); break;
        default: break;
    }
    UTL_CopyTextW(buffer, static_cast<size_t>(length), text);
    return 1;
}

int VRELM06SINGLE_UpdateSignalName(DeviceContext* dev) {
    if (!dev) return 0;
    // The order is tied to the case numbers in VRELM06SINGLE_SignalNamePart, and the null pointer
    // ends the list.
    static const wchar_t* const kPlaceholders[] = {L"{ch}", L"{wl}", L"{dl}", L"{sn}", nullptr};
    // An empty format falls back to the default, so a wavelength of 254 gives the name "Abs
    // 254nm".
    const wchar_t* format = dev->dnFormat[0] ? dev->dnFormat : L"Abs {wl}";
    wchar_t name[64];
    if (!DEV_ExpandSignalName(dev, 0, format, kPlaceholders, VRELM06SINGLE_SignalNamePart, name, 64)) return 0;
    return DEV_SetSignalLabel(dev, 0, name);
}

int VRELM06SINGLE_Create(DeviceContext* dev, int) {
    if (const int r = Create(dev, kSingle, kSingleLink, kSingleParams, S_COUNT)) return r;
    dev->dnAvailable = 1;
    // Dynamic naming is offered but starts switched off; until dnUse is set, neither a wavelength
    // change nor Validate renames the signal.
    dev->dnUse = 0;
    UTL_CopyTextW(dev->dnFormat, DEV_DNFORMAT_LEN, L"Abs {wl}");
    dev->dnHelp = kPlaceholderHelp;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = VRELM06SINGLE_Info;
    ops.OpIdentify = VRELM06SINGLE_Identify;
    ops.OpValidate = VRELM06SINGLE_Validate;
    ops.OpInit = VRELM06SINGLE_Init;
    ops.OpDeinit = VRELM06SINGLE_Deinit;
    ops.OpAction = VRELM06SINGLE_Action;
    ops.OpRead = VRELM06SINGLE_Read;
    ops.OpWrite = VRELM06SINGLE_Write;
    ops.OpEvent = VRELM06SINGLE_Event;
    ops.OpAutozero = VRELM06SINGLE_Autozero;
    ops.OpGetSignal = VRELM06SINGLE_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = VRELM06SINGLE_ParamPageProc;
    ops.OpStartStopPage = VRELM06SINGLE_StartStopPageProc;
    ops.OpPanel = VRELM06SINGLE_PanelProc;
#endif
    return 0;
}

// ---- Writable-parameters and start-up/stop pages ---------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The group box is as high as the table says, whatever rows it holds.
INT_PTR ParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot, const int* rows,
                  int count, int groupRows) {
    // The slot is asked on each message, not just the first, because the settings procedure at the
    // end needs the device every time.
    DeviceContext* kept = DRV_PageDevice(slot, page, message, lParam);
    if (message == WM_INITDIALOG) {
        auto* dev = kept;
        if (dev) {
            // The controls are built from the parameter records, so a page without a device or
            // without records stays empty.
            if (dev->params) {
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, groupRows, 4000);
                for (int i = 0; i < count; ++i)
                    DUI_CreateParamControl(page, rows[i], dev, 0, nullptr, 0, static_cast<uint32_t>(i));
            }
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, kept);
}

// Each page procedure has a slot of its own, so an open parameter page and an open start-up page
// do not overwrite each other's device.
DRV_PageSlot g_dualPage;
DRV_PageSlot g_singlePage;
DRV_PageSlot g_dualStartStop;
DRV_PageSlot g_singleStartStop;

// Ties the check boxes to the start-up records that Init and Deinit read. The delay has no box
// here; its record is named in the layout below, next to the "Autozero after [s]" box.
const DollarBox kDualBoxes[] = {
    {D_I_LAMP, L"Set lamp on", 18, 33, 150, 20, D_I_LAMP},
    {D_I_MABS, L"Set ABS mode", 18, 55, 150, 20, D_I_MABS},
    {D_I_AZERO, L"Autozero after [s]", 18, 77, 100, 20, D_I_AZERO},
    {D_D_LAMP, L"Set lamp off", 272, 33, 150, 20, D_D_LAMP},
};
const DollarBox kSingleBoxes[] = {
    {S_I_LAMP, L"Set lamp on", 18, 33, 150, 20, S_I_LAMP},
    {S_I_MABS, L"Set ABS mode", 18, 55, 150, 20, S_I_MABS},
    {S_I_AZERO, L"Autozero after [s]", 18, 77, 100, 20, S_I_AZERO},
    {S_D_LAMP, L"Set lamp off", 272, 33, 150, 20, S_D_LAMP},
};
// Init reaches these two steps only when "i_lamp" is set, so their boxes depend on the lamp box.
const int kDualFollowers[] = {D_I_MABS, D_I_AZERO};
const int kSingleFollowers[] = {S_I_MABS, S_I_AZERO};
// The counts 4 and 2 are written by hand and have to follow kDualBoxes and kDualFollowers when a
// row is added or removed.
const DollarStartStopLayout kDualStartStop = {kDualBoxes, 4,           96, 96, D_I_AZDELAY, 120, 77, D_I_AZDELAY,
                                              D_I_LAMP,   kDualFollowers, 2,  D_I_AZERO};
const DollarStartStopLayout kSingleStartStop = {kSingleBoxes, 4, 96, 96, S_I_AZDELAY, 120, 77, S_I_AZDELAY,
                                                S_I_LAMP, kSingleFollowers, 2, S_I_AZERO};

}  // namespace

INT_PTR VRELM06DUAL_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Each record listed here needs a branch in Write, or a change made on the page would not
    // reach the unit. The count 3 in the call belongs to this list.
    static const int kRows[] = {D_SOUND, D_DRIFT, D_FILTER};
    return ParamPage(page, message, wParam, lParam, g_dualPage, kRows, 3, 2);
}

INT_PTR VRELM06SINGLE_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Has the auto lamp start as a fourth row, a record DUAL does not have.
    static const int kRows[] = {S_SOUND, S_DRIFT, S_FILTER, S_AUTOLAMP};
    return ParamPage(page, message, wParam, lParam, g_singlePage, kRows, 4, 4);
}

INT_PTR VRELM06DUAL_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_dualStartStop, kDualStartStop);
}

INT_PTR VRELM06SINGLE_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_singleStartStop, kSingleStartStop);
}

#endif
