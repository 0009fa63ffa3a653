// The GRESK dual-wavelength detector and its twin Z3150: one cell measured
// at two wavelengths, each its own signal and its own query. The instrument
// answers "$H" while an autozero runs; that counts as a refusal everywhere
// except in the mode query, which reads it as the autozero state. There is
// no remote takeover: the lamp choice is the start-up's master switch.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/ui/dollar_pages.h"
#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/ui/drv_page_slot.h"
#endif
#include "foundation/translate.h"
#include "platform/core/winerror.h"

namespace {

// The order is relied on elsewhere. ABS_A to REFERENCE must stay adjacent, because GetSignal adds
// the signal number to ABS_A; I_LAMP to D_LAMP must follow the family's key rows, which CreateAs
// copies as one run; and I_LAMP also serves as the number of rows in kParams.
enum Param {
    LAMP = 0,
    WL_A,
    WL_B,
    STATUS,
    LIFETIME,
    ABS_A,
    ABS_B,
    SAMPLE,
    REFERENCE,
    I_LAMP,
    I_MABS,
    I_AZERO,
    I_AZDELAY,
    D_LAMP,
    PARAM_COUNT
};

// Handed to DOL_WaitLamp in Init, so this detector's lamp gets 15 s instead of the 10 s of
// DOL_LAMP_WAIT_MS.
constexpr double kLampWaitMs = 15000;

// Starts with a blank and ends without punctuation, because each description puts its model name
// in front and its own ending behind: a full stop for one, a further list item for the other.
#define GRESK_LINE_1 \
    L" is a new type of UV detector, which allows measuring absorbance of two wavelengths simultaneously in one " \
    L"cell. This unit is used in liquid chromatography to verify analyzed samples by means of a second wavelength " \
    L"or in situations when some peaks absorb on different wavelengths.\r\n\r\n"                                  \
    L"It is possible to use the detector in analytical, preparative or flash applications by using different "    \
    L"cells. Noise level at 254 nm is +/-1x10-4 AU with an empty cell.\r\n\r\n"                                   \
    L"The unit's DAD (diode array detector) design offers many advantages:\r\n"                                   \
    L"  - the wavelength setting can be changed from 200 up to 320 nm in increments of 1nm,\r\n"                  \
    L"  - the unit is easy to operate, reference and sample signal are available for detector diagnostics,\r\n"  \
    L"  - output signal is available in both digital and analogue form on the output connector,\r\n"             \
    L"  - lamp work hours are counted using the built-in counter,\r\n"                                           \
    L"  - the detector cell is easy to replace from the side of the detector,\r\n"                               \
    L"  - it is possible to control the unit using the external logic signals or an RS232 interface"

const wchar_t kGreskDescription[] = L"Gresk" GRESK_LINE_1 L".";
const wchar_t kZ3150Description[] =
    L"Z3150" GRESK_LINE_1 L",\r\n  - this unit is an OEM aplication of GRESK Dual UV Detector.";

constexpr DeviceInfo kGreskInfo = {.id = L"GRESK", .version = L"2.5", .title = L"Dual UV Detector",
                                   .description = kGreskDescription, .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR,
                                   .flags = 1};
constexpr DeviceInfo kZ3150Info = {.id = L"Z3150", .version = L"3.2", .title = L"Dual UV Detector",
                                   .description = kZ3150Description, .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR,
                                   .flags = 1};

// Rows are matched to records by position, so they must keep the order of Param. The start-up and
// stop keys are not here; CreateAs fills them from the family's table.
const DRV_ParamRow kParams[I_LAMP] = {
    {.name = L"Lamp", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Wavelength", .quantity = L"length", .unit = L"nm", .flags = DRV_SETTING | DPF_HASMIN | DPF_HASMAX,
     .type = DVT_DOUBLE, .value = 254.0, .min = 200.0, .max = 320.0, .suffix = L" A"},
    {.name = L"Wavelength", .quantity = L"length", .unit = L"nm", .flags = DRV_SETTING | DPF_HASMIN | DPF_HASMAX,
     .type = DVT_DOUBLE, .value = 254.0, .min = 200.0, .max = 320.0, .suffix = L" B"},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_INT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Life time", .quantity = L"time", .unit = L"h", .flags = DRV_READING | DRV_PF_SPARE4 | DPF_NOUNITCONV,
     .type = DVT_UINT},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD, .type = DVT_DOUBLE, .style = 1, .suffix = L" A"},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD, .type = DVT_DOUBLE, .style = 1, .suffix = L" B"},
    {.name = L"Sample", .quantity = L"relative", .unit = L"%",
     .flags = DPF_RECORDED | DPF_SIGNAL | DRV_PF_SPARE200 | DPF_SIGNALOFF | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE},
    {.name = L"Reference", .quantity = L"relative", .unit = L"%",
     .flags = DPF_RECORDED | DPF_SIGNAL | DRV_PF_SPARE200 | DPF_SIGNALOFF | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE},
};

// The commands of both models.
struct Commands {
    const char* ident;
    const char* lampQuery;
    const char* lampOn;
    const char* lampOff;
    const char* wavelength;  // "A" or "B", then whole nm
    const char* autozero;
    const char* absMode;
    const char* testMode;
    const char* busy;        // the reply of a unit that is zeroing
};
// Filled by position, in the order of the fields above. The lamp query and the busy text are
// written out again in kQueries and kModeReplies, so a change here has to be made there too.
constexpr Commands kCmd = {"$?IT\r", "$?L\r", "$LON\r", "$LOFF\r", "$W%s%03.0f\r", "$Z\r", "$MA\r", "$MT\r", "$H"};
const wchar_t* const kActionNames[] = {L"Autozero", L"Set ABS mode", L"Set TEST mode"};
// Parallel to kActionNames: Action uses the same number to pick the command that the name was
// listed under, so both arrays and kActionCount change together.
const char* const kActions[] = {kCmd.autozero, kCmd.absMode, kCmd.testMode};
constexpr int kActionCount = 3;

// The queries by record, and how each reply reads.
enum Kind { K_SWITCH, K_NUMBER, K_TENTHS, K_MODE };
struct Query {
    int index;
    const char* command;
    Kind kind;
};
// Holds the records the instrument can be asked for, found by index and not by position. The
// start-up and stop keys have no row, so RunQuery answers 1 for them.
const Query kQueries[] = {
    {LAMP, "$?L\r", K_SWITCH},        {WL_A, "$?WA\r", K_NUMBER},  {WL_B, "$?WB\r", K_NUMBER},
    {STATUS, "$?M\r", K_MODE},        {LIFETIME, "$?T\r", K_NUMBER}, {ABS_A, "$?DA\r", K_NUMBER},
    {ABS_B, "$?DB\r", K_NUMBER},      {SAMPLE, "$?DS\r", K_TENTHS}, {REFERENCE, "$?DR\r", K_TENTHS},
};
// The mode replies, by mode number.
const char* const kModeReplies[] = {"$N", "$A", "$T", "$H"};

// Compares the whole text, so a longer reply that merely begins with "$H" is not busy; a null
// reply is not busy either.
bool Busy(const char* reply) { return reply && std::strcmp(reply, kCmd.busy) == 0; }

// Busy is tested first because DOL_ParseReply, given no second refusal here, would class "$H" as
// an unexpected reply (2) instead of a refusal (1). The two number parsers do the same.
int ParseSwitch(DeviceContext*, const char* reply, double* n) {
    return Busy(reply) ? 1 : DOL_ParseReply(reply, DOLK_SWITCH, 1, n);
}
int ParseNumber(DeviceContext*, const char* reply, double* n) {
    return Busy(reply) ? 1 : DOL_ParseReply(reply, DOLK_NUMBER, 1, n);
}
// The instrument sends tenths of a percent as a whole number: "$523" is stored as 52.3.
int ParseTenths(DeviceContext*, const char* reply, double* n) {
    return Busy(reply) ? 1 : DOL_ParseReply(reply, DOLK_NUMBER, 0.1, n);
}
// Here the position in kModeReplies is the value: "$N" is mode 0 and "$H" mode 3, both with result
// 0, though the other parsers treat them as refusals. An unknown text gives 2 and leaves *n
// untouched.
int ParseMode(DeviceContext*, const char* reply, double* n) {
    for (int mode = 0; mode < 4; ++mode)
        if (reply && std::strcmp(reply, kModeReplies[mode]) == 0) return *n = mode, 0;
    return 2;
}
// Indexed by Kind, so the order must match that enum.
const DollarParser kParsers[] = {ParseSwitch, ParseNumber, ParseTenths, ParseMode};

// Finds the record's command and parser and leaves the exchange, the time stamp and the storing to
// DOL_TimedQueryParsed. Only mode 1 talks to the instrument; a record without a query gives 1 in
// any mode.
int RunQuery(DeviceContext* dev, int index, int mode, double* value, double* time) {
    for (const Query& q : kQueries)
        if (q.index == index) return DOL_TimedQueryParsed(dev, index, q.command, kParsers[q.kind], mode, value, time);
    return 1;
}

int Classify(const char* reply) { return Busy(reply) ? 1 : DOL_Classify(reply); }
// A link error is returned before the reply is looked at, since after a failed exchange rxText
// holds no answer to this command. Otherwise the result is 0 for "$Y", 1 for "$N" or "$H" and 2
// for anything else.
int Command(DeviceContext* dev, const char* command) {
    const int r = DOL_Exchange(dev, command);
    return r ? r : Classify(dev->link.rxText);
}

// The format rounds to whole nanometres and pads to three digits: 254.6 for WL_A becomes
// "$WA255\r". Any index but WL_A addresses wavelength B, so the caller must pass one of the two.
// The 200 to 320 nm range is not checked here; it stands only in the records.
int SetWavelength(DeviceContext* dev, int index, double nm) {
    char text[64];
    std::snprintf(text, sizeof text, kCmd.wavelength, index == WL_A ? "A" : "B", nm);
    return Command(dev, text);
}

// What sets the two models apart beyond their texts.
struct Variant {
    // Looked for in the identification reply; a reply without it makes Identify answer 0.
    const char* prefix;
    const wchar_t* model;
    bool fallback;      // an older unit that only answers the lamp query
    int writeMissing;   // OpWrite of an index without a set command
    bool fourSignals;   // sample and reference are signals 2 and 3
};
constexpr Variant kGresk = {"$GRESK", L"GRESK", true, 1, true};
constexpr Variant kZ3150 = {"$Z3150", L"Z3150", false, 0, false};
const Variant& VariantOf(const DeviceContext* dev) { return DRV_Variant(dev, kGresk); }

// Tries the identification query first and builds the id list from its second reply. The result is
// 1 for a known unit and 0 for an unknown one, so callers must compare with 1 rather than treat 0
// as success.
int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const Variant& v = VariantOf(dev);
    if (!DOL_AskTwice(dev, kCmd.ident)) {
        // The fallback is reached only when the first identification exchange fails on the link. A
        // unit that answers, but with another prefix, is turned down further on without a lamp
        // query.
        if (!v.fallback || DOL_Exchange(dev, kCmd.lampQuery) != 0) return 0;
        double lamp = 0;
        // A plain "$ON" or "$OFF" is enough to accept the older unit; its state is dropped, as
        // Init reads the lamp again. With no identification text to take apart, fixed fields are
        // stored instead.
        if (DOL_ParseReply(dev->link.rxText, DOLK_SWITCH, 1, &lamp) != 0) return 0;
        const char* const fields[4] = {"RUD3073", "n/a", "n/a", "n/a"};
        DRV_SetIdentity(dev, fields, model, second, firmware, serial);
        return 1;
    }
    if (!DOL_BuildIdList(dev->link.rxText, v.prefix, v.model, dev->id, DEV_ID_LEN)) return 0;
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

// Runs in a fixed order: identify, read the lamp, switch it on and wait, set the mode, autozero.
// Each later step builds on the lamp record that the query and the wait keep up to date.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    // Any failure of this query, a refusal included, ends the sequence with result 0 and without
    // sending a lamp, mode or autozero command.
    if (RunQuery(dev, LAMP, 1, nullptr, nullptr)) return 0;
    // With "i_lamp" off the sequence ends here, so "i_mabs" and "i_azero" have no effect even when
    // they are set.
    if (!DRV_Flag(dev, I_LAMP)) {
        DEV_SetProgress(100, DRV_Text(L"Done"), progress);
        return 0;
    }
    // A reference, not a copy: DOL_WaitLamp fills the same record, so the autozero test below sees
    // the lamp as last read and not as it was before switching on.
    const ParamRecord& lamp = dev->params[LAMP];
    bool lampQueryFailed = false;
    if (!lamp.val.u) {
        DEV_SetProgress(20, DRV_Text(L"Setting lamp on"), progress);
        const int r = Command(dev, kCmd.lampOn);
        if (r) return r;
        const DollarQuery lampQuery = {LAMP, kCmd.lampQuery, DOLK_SWITCH, 1};
        // The wait reports 20 to 50 percent: 7.5 s into the 15 s limit gives 20 + 30 x 0.5 = 35.
        // Running out of time is not a failure here; the lamp then simply still reads off.
        lampQueryFailed = DOL_WaitLamp(dev, progress, lampQuery, kLampWaitMs, 20, 30) != 0;
    }
    if (DRV_Flag(dev, I_MABS)) {
        DEV_SetProgress(65, DRV_Text(L"Setting mode"), progress);
        // The result is ignored: a unit that refuses the mode still goes on to the autozero.
        Command(dev, kCmd.absMode);
    }
    // Zeroing needs a lit lamp, so a lamp that never came on skips the step without an error. The
    // delay before it reports 70 to 100 percent.
    if (DRV_Flag(dev, I_AZERO) && lamp.val.u) {
        DEV_SetProgress(70, DRV_Text(L"Autozero"), progress);
        DOL_AutozeroDelay(dev, progress, I_AZDELAY, 70, 30);
        const int r = Command(dev, kCmd.autozero);
        if (r) return r;
    } else if (lampQueryFailed) {
        // Reached only when no autozero ran; the sequence then ends with result 0 but without
        // reporting "Done".
        return 0;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// Goes by the stored lamp state and does not ask the instrument, so a lamp switched at the keypad
// since the last read is not noticed. The result of the lamp-off command is ignored and the
// sequence finishes with 0.
int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    if (DRV_Flag(dev, D_LAMP) && dev->params[LAMP].val.u == 1) {
        DEV_SetProgress(0, DRV_Text(L"Setting lamp off"), progress);
        Command(dev, kCmd.lampOff);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// The write switch by the result of an index without a set command (also
// for a missing context, which names no variant).
template <int Missing>
int Write(DeviceContext* dev, int index, const ParamValue* value) {
    // Template argument instead of a variant lookup: without a context there is no variant to read
    // the answer from.
    if (!DRV_HasParams(dev) || !value) return Missing;
    switch (index & 0xFFFF) {
        // The lamp takes its value from the integer member and the wavelengths from the double, so
        // the caller must fill the member that fits the record's type.
        case LAMP: return Command(dev, value->u ? kCmd.lampOn : kCmd.lampOff);
        case WL_A:
        case WL_B: return SetWavelength(dev, index & 0xFFFF, value->d);
        default: return Missing;
    }
}

// Turns a signal number into a record. For four signals it is an offset from ABS_A, so signal 2 is
// SAMPLE and anything above 3 gives 1; otherwise signal 1 is ABS_B and every other number falls
// back to ABS_A. The queue argument is not used.
int GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t s = signal & 0xFFFF;
    int index;
    if (VariantOf(dev).fourSignals) {
        if (s > 3) return 1;
        index = ABS_A + static_cast<int>(s);
    } else {
        index = s == 1 ? ABS_B : ABS_A;
    }
    // Modes other than 1 become 0, which reports the stored value and time without an exchange.
    return RunQuery(dev, index, mode == 1 ? 1 : 0, value, time);
}

int Validate(DeviceContext*, int) { return 1; }

// A device without built actions, or a number past the table, gives 0 with nothing sent. The first
// check also covers a null context.
int Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    const int i = index & 0xFFFF;
    return i < kActionCount ? Command(dev, kActions[i]) : 0;
}

// Sends the command at once, without the lamp test and the delay that Init puts before it. While a
// zeroing is still running the "$H" reply makes this a refusal (1).
int Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return Command(dev, kCmd.autozero);
}

// Builds what both models share. The records must be allocated before the rows are copied into
// them, and the operations are set last, so a failed allocation returns before any of them is
// assigned here.
int CreateAs(DeviceContext* dev, const Variant& variant, DriverInfoFn info, bool setLogStyle) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_SetVariant(dev, &variant);
    DRV_ApplyLink(dev, {.timeout = 300, .logStyle = setLogStyle ? COMLOG_TEXT : DRV_KEEP});
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 300, 300, 500);
    if (!DRV_AllocParams(dev, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // Fills records 0 to 8. The next call starts one row into the family's table, past "i_remote",
    // and takes 13 - 9 + 1 = 5 rows, "i_lamp" to "d_lamp", which leaves out "d_local".
    DRV_InitParams(dev, 0, kParams, I_LAMP);
    // The family's keys from "i_lamp" to "d_lamp": no remote, no release.
    DRV_InitParams(dev, I_LAMP, kDollarStartStopRows + 1, D_LAMP - I_LAMP + 1);
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = info;
    ops.OpIdentify = Identify;
    ops.OpInit = Init;
    ops.OpDeinit = Deinit;
    ops.OpAction = Action;
    ops.OpRead = GRESK_Read;
    // Picks the instance whose built-in answer equals the variant's writeMissing, so the two must
    // be changed together.
    ops.OpWrite = variant.writeMissing ? Write<1> : Write<0>;
    ops.OpAutozero = Autozero;
    ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = GRESK_ParamPageProc;
#endif
    return 0;
}

}  // namespace

int GRESK_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kGreskInfo); }

int Z3150_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kZ3150Info); }

// Asks the instrument for one record, whose value, time and status are updated in place. Both
// models use it for OpRead and for their panels; a missing table or a record without a query gives
// 1.
int GRESK_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    return RunQuery(dev, index & 0xFFFF, 1, nullptr, nullptr);
}

int GRESK_Create(DeviceContext* dev, int) {
    const int r = CreateAs(dev, kGresk, GRESK_Info, true);
    if (r) return r;
    dev->ops.OpValidate = Validate;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpStartStopPage = GRESK_StartStopPageProc;
    dev->ops.OpPanel = GRESK_PanelProc;
#endif
    return 0;
}

// The changes to the records come after CreateAs, which allocates and fills them.
int Z3150_Create(DeviceContext* dev, int) {
    const int r = CreateAs(dev, kZ3150, Z3150_Info, false);
    if (r) return r;
    dev->params[STATUS].guit = 0;
    // Replaces the flags from kParams and so drops the signal bits: this model offers only its two
    // absorbances as signals, in line with fourSignals being false.
    dev->params[SAMPLE].flags = DPF_RECORDED | DPF_MAKEDECIMALS(1);
    dev->params[REFERENCE].flags = DPF_RECORDED | DPF_MAKEDECIMALS(1);
#if VELTAR_DRIVER_PAGES
    dev->ops.OpStartStopPage = Z3150_StartStopPageProc;
    dev->ops.OpPanel = Z3150_PanelProc;
#endif
    return 0;
}

// ---- Start-up/stop pages ----------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

const DollarBox kGreskBoxes[] = {
    {9, L"Set lamp on (serial control)", 18, 33, 180, 20, I_LAMP},
    {10, L"Set ABS mode", 18, 55, 180, 20, I_MABS},
    {11, L"Autozero after [s]", 18, 77, 100, 20, I_AZERO},
    {13, L"Set lamp off (keyb. control)", 272, 33, 180, 20, D_LAMP},
};
const DollarBox kZ3150Boxes[] = {
    {9, L"Set lamp on", 18, 33, 150, 20, I_LAMP},
    {10, L"Set ABS mode", 18, 55, 150, 20, I_MABS},
    {11, L"Autozero after [s]", 18, 77, 100, 20, I_AZERO},
    {13, L"Set lamp off", 272, 33, 150, 20, D_LAMP},
};
// Ids of the boxes that follow the lamp choice. Keep 13 last: the twin passes the same list with a
// count of 2, which is how its lamp-off box drops out.
const int kGreskFollowers[] = {10, 11, 13};
const DollarStartStopLayout kGreskPage = {kGreskBoxes, 4, 96, 96, 12, 120, 77, I_AZDELAY, 9, kGreskFollowers, 3, 11};
// The twin's lamp-off box stays enabled whatever the lamp choice.
const DollarStartStopLayout kZ3150Page = {kZ3150Boxes, 4, 96, 96, 12, 120, 77, I_AZDELAY, 9, kGreskFollowers, 2, 11};
DRV_PageSlot g_greskPage;
DRV_PageSlot g_z3150Page;

}  // namespace

INT_PTR GRESK_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_greskPage, kGreskPage);
}

INT_PTR Z3150_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_z3150Page, kZ3150Page);
}

#endif

// ---- Writable-parameters page (both models) ------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

const int kPageRows[] = {WL_A, WL_B};
// One slot for both models, as CreateAs gives them the same page procedure; their start-up pages
// have a slot each.
DRV_PageSlot g_paramPage;

}  // namespace

INT_PTR GRESK_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 2, nullptr);
}

#endif

// ---- On-line panels -----------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// Each group gives its first row and its number of rows, and the controls below must lie inside:
// the measure group starts at right-hand row 4 and takes 4 rows, which hold ABS_A to REFERENCE on
// 4 to 7.
const DollarPanelGroup kPanelGroups[] = {
    {L"Adjustable parameters", 0, 3},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 2},
    {L"Measure parameters", DUI_PANEL_RIGHT | 4, 4},
};
const DollarPanelControl kPanelControls[] = {
    {LAMP, 0}, {WL_A, 1}, {WL_B, 2}, {STATUS, DUI_PANEL_RIGHT | 0}, {LIFETIME, DUI_PANEL_RIGHT | 1},
    {ABS_A, DUI_PANEL_RIGHT | 4}, {ABS_B, DUI_PANEL_RIGHT | 5}, {SAMPLE, DUI_PANEL_RIGHT | 6},
    {REFERENCE, DUI_PANEL_RIGHT | 7},
};
// Indexed by the number ParseMode stores, so the order must match kModeReplies: "$T" is stored as
// 2 and shows as "TEST mode".
const wchar_t* const kModeTexts[] = {L"Idle", L"ABS mode", L"TEST mode", L"Autozero"};
const DollarPanelText kPanelTexts[] = {{STATUS, kModeTexts, 4}};

void Read(HWND panel, DeviceContext* dev, int record) {
    DEV_PostRead(dev, GRESK_Read, record, panel, DUIM_UPDATECONTROL);
}

// Odd ticks keep the absorbances current (from the measurement when it
// runs, else by a read); the even ones cycle through the status values.
void GreskTick(HWND panel, DeviceContext* dev, WPARAM) {
    const int n = dev->panelTicks;
    if (n % 2) {
        DOL_PanelRefreshOrRead(panel, dev, ABS_A, 0, GRESK_Read);
        DOL_PanelRefreshOrRead(panel, dev, ABS_B, 1, GRESK_Read);
    }
    // A full round takes 16 ticks and only even numbers have a case, so odd ticks end in the
    // default. Status comes twice a round, at 0 and 10. The numbers 2 and 3 given with SAMPLE and
    // REFERENCE are their signal numbers in GetSignal.
    switch (n % 16) {
        case 0:
        case 10: Read(panel, dev, STATUS); break;
        case 2: Read(panel, dev, LAMP); break;
        case 4: Read(panel, dev, WL_A); break;
        case 6: Read(panel, dev, WL_B); break;
        case 8: Read(panel, dev, LIFETIME); break;
        case 12: DOL_PanelRefreshOrRead(panel, dev, SAMPLE, 2, GRESK_Read); break;
        case 14: DOL_PanelRefreshOrRead(panel, dev, REFERENCE, 3, GRESK_Read); break;
        default: break;
    }
    dev->panelTicks = n + 1;
}

// The twin's ten steps ask without regard to what is measured.
void Z3150Tick(HWND panel, DeviceContext* dev, WPARAM) {
    // A negative entry means refresh the display from the record without a read. LAMP is 0 and has
    // no negative form, so it can only be a read step. ABS_A stands twice in the ten steps.
    static const int kSteps[] = {LAMP, WL_A, WL_B, STATUS, LIFETIME, -ABS_A, -ABS_B, SAMPLE, REFERENCE, -ABS_A};
    const int step = kSteps[dev->panelTicks % 10];
    if (step >= 0) Read(panel, dev, step);
    else DOL_PanelRefresh(panel, dev, -step);
    dev->panelTicks = dev->panelTicks + 1;
}

// The counts 3, 9 and 1 are the lengths of the group, control and text tables and must follow them
// when rows are added.
const DollarPanelLayout kGreskPanel = {kPanelGroups, 3, kPanelControls, 9, 5, nullptr, 0, -1, kPanelTexts, 1,
                                       GRESK_Read, GreskTick};
const DollarPanelLayout kZ3150Panel = {kPanelGroups, 3, kPanelControls, 9, 5, nullptr, 0, -1, kPanelTexts, 1,
                                       GRESK_Read, Z3150Tick};

}  // namespace

INT_PTR GRESK_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_Panel(panel, message, wParam, lParam, kGreskPanel);
}

INT_PTR Z3150_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // Answered here so that DOL_Panel does not get to see the close message for this model.
    if (message == WM_CLOSE) return TRUE;
    return DOL_Panel(panel, message, wParam, lParam, kZ3150Panel);
}

#endif
