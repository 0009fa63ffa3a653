// The MORVELIN variable-wavelength detector: the fixed-wavelength detector's
// lamp, sound, drift limiter and control, plus a settable wavelength, a
// filter, an analog-output offset and, on the 800 nm model only, a secondary
// lamp. Its start-up waits for the instrument's ready state, which may take
// minutes after the lamp comes on (optical calibration).
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/morvelin.h"
#include "drivers/dollar/ui/dollar_pages.h"
#if VELTAR_DRIVER_PAGES
#include <cwchar>

#include "devices/property_values.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/ui/window_helpers.h"
#endif
#include "platform/core/winerror.h"

namespace {

// The enumerators are record indexes and, on the on-line panel, also the control ids. Order
// matters in three places: ABS, SAMPLE and REFERENCE must stay consecutive because
// MORVELIN_GetSignal adds the signal number to ABS; T_EABS must follow the last record that has a
// query because MORVELIN_Read refuses everything from there on; and I_REMOTE must follow the last
// row of kParams, where the shared start/stop rows begin.
enum Param {
    TYPE = 0,
    LAMP,
    SEC_CONTROL,
    SEC_LAMP,
    SOUND,
    DRIFT,
    FILTER,
    AO_OFFSET,
    WAVELENGTH,
    STATUS,
    ERROR_CODE,
    LIFETIME,
    CONTROL,
    ABS,
    SAMPLE,
    REFERENCE,
    // The over-range flag, 1 while the last range verdict was "$RNG". It has no query of its own;
    // ParseAbsorbance sets and clears it as a side effect of reading ABS.
    T_EABS,
    I_REMOTE,
    I_LAMP,
    I_MABS,
    I_AZERO,
    I_AZDELAY,
    D_LAMP,
    D_LOCAL,
    PARAM_COUNT
};

// The instrument's status words the start-up sequence acts on.
constexpr int kStatusAbs = 4;
// ABS and TEST mode both count as ready in WaitReady; the numbers are also positions in
// kStatusTexts.
constexpr int kStatusTest = 5;
constexpr int kStatusError = 9;

// Limits in milliseconds: 35 s for the lamp to report on, then up to three and a half minutes for
// the calibration that follows it.
constexpr double kLampWaitMs = 35000;
constexpr double kReadyWaitMs = 210000;
// Short, because by then the long wait is over and what remains is to see the unit ready again
// after the secondary lamp commands.
constexpr double kSecondReadyWaitMs = 10000;
constexpr double kAfterLampMs = 1000;
constexpr double kAfterWavelengthMs = 30;
// Above this wavelength the visible range needs the secondary lamp.
constexpr double kSecondaryFromNm = 420.0;

const wchar_t kDescription[] =
    L"Morvelin is a detector with continuously variable wavelength in the range of 190--800 nm (190--600 nm for "
    L"MORVELIN 600) and a noise level +/-0.5x10-5 AU. The unit may be used for routine analytical chromatography "
    L"as well as for preparative chromatography, according to the selected cell.\r\n\r\n"
    L"The unit is easy to operate, reference and sample signals are available for detector diagnostics as well as "
    L"information on lamp operating hours.\r\n"
    L"Output signal is available in both digital and analogue form on the output connector. It is possible to "
    L"control the unit using the keypad or an RS232 interface.\r\n\r\n"
    L"The detector is equipped with a high standard deuterium lamp in a special socket that enables easy changing. "
    L"Wavelength can be programmatically changed during the performance of an analysis. The detector performs "
    L"automatic wavelength calibration after the lamp has been switched on.";

constexpr DeviceInfo kInfo = {.id = L"MORVELIN", .version = L"3.9", .title = L"UV-VIS Variable Wavelength Detector",
                              .description = kDescription, .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR, .flags = 1};
constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT};

// Entries are separated by a zero and the literal's own terminator closes the list. The position
// is the stored value, so TYPE 0 is the 800 nm model and TYPE 1 the 600 nm one, which ModelB and
// the Validate limits rely on.
const wchar_t kTypeTexts[] = L"Morvelin800 (A)\0Morvelin600 (B)\0";
const wchar_t kSecControlTexts[] = L"Man\0Auto\0";
const wchar_t kDriftTexts[] = L"Off\0Low\0Midd\0High\0";
// Split into separate literals because a digit straight after \0 would be taken into the octal
// escape: "\01.0 s" would start with character 1 instead of ending the entry before it.
const wchar_t kFilterTexts[] = L"0.4 s\0" L"1.0 s\0" L"5.0 s\0";

// Rows are matched to Param by position, so a new record needs its row at the same place here.
// Fields left out start as zero. The wavelength maximum of 800 is a starting value that
// MORVELIN_Validate lowers to 600 for the other model.
const DRV_ParamRow kParams[I_REMOTE] = {
    {.name = L"Type", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kTypeTexts},
    {.name = L"Lamp", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Control of sec. lamp", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH,
     .texts = kSecControlTexts, .value = 1},
    {.name = L"Secondary lamp", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH},
    {.name = L"Sound", .flags = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_LIST,
     .value = 1},
    {.name = L"Drift limiter", .flags = DRV_SETTING, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDriftTexts},
    {.name = L"Filter", .flags = DRV_SETTING, .type = DVT_UINT, .guit = DPK_LIST, .texts = kFilterTexts, .value = 1},
    {.name = L"AO offset", .quantity = L"voltage", .unit = L"mV",
     .flags = DRV_SETTING | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE, .min = -50.0,
     .max = 50.0},
    {.name = L"Wavelength", .quantity = L"length", .unit = L"nm", .flags = DRV_SETTING | DPF_HASMIN | DPF_HASMAX,
     .type = DVT_DOUBLE, .value = 254.0, .min = 190.0, .max = 800.0},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_INT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Error code", .flags = DRV_READING, .type = DVT_UINT, .guit = DPK_HEX},
    {.name = L"Life time", .quantity = L"time", .unit = L"h", .flags = DRV_READING | DRV_PF_SPARE4 | DPF_NOUNITCONV,
     .type = DVT_UINT},
    {.name = L"Control", .flags = DRV_READING, .type = DVT_BOOL, .guit = DPK_READOUT},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Sample", .quantity = L"relative", .unit = L"%",
     .flags = DPF_RECORDED | DPF_SIGNAL | DRV_PF_SPARE200 | DPF_SIGNALOFF | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE},
    {.name = L"Reference", .quantity = L"relative", .unit = L"%",
     .flags = DPF_RECORDED | DPF_SIGNAL | DRV_PF_SPARE200 | DPF_SIGNALOFF | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE},
    {.name = L"t_eabs", .type = DVT_UINT},
};

// Every command of the driver, by what it does.
struct Commands {
    // kCmd fills these by position, so fields and strings must be reordered together; all are of
    // the same type and a mix-up would still compile.
    const char* ident;
    const char* identPrefix;
    const char* lampOn;
    const char* lampOff;
    const char* secAutoOn;
    const char* secAutoOff;
    const char* secLampOn;
    const char* secLampOff;
    const char* soundOn;
    const char* soundOff;
    const char* drift;
    const char* filter;
    // Takes the offset in hundredths of a millivolt, with the sign and at least four digits: 12.5
    // mV is passed as 1250 and gives "$PO+1250", 0.5 mV gives "$PO+0050".
    const char* offset;
    // Whole nanometres in at least three digits: 254.0 gives "$WLG254" and 254.6 is rounded to
    // "$WLG255".
    const char* wavelength;
};
constexpr Commands kCmd = {
    "$?IT\r", "$MORVELIN", "$LON\r", "$LOFF\r", "$ASON\r", "$ASOFF\r", "$LSON\r", "$LSOFF\r",
    "$BPON\r", "$BPOFF\r", "$DLIMR%01u\r", "$RFILT%01u\r", "$PO%+05.0f\r", "$WLG%03.0f\r",
};

// Each row holds the record, its command, the kind of reply and the factor for the number. The
// offset's 0.01 is the counterpart of the factor 100 used when sending it. The absorbance command
// and factor are repeated in QueryRecord and ParseAbsorbance, so a change here must be made there
// too.
const DollarQuery kQueries[] = {
    {LAMP, "$?L\r", DOLK_SWITCH, 1},          {SEC_CONTROL, "$?AS\r", DOLK_SWITCH, 1},
    {SEC_LAMP, "$?LSEC\r", DOLK_SWITCH, 1},   {SOUND, "$?BP\r", DOLK_SWITCH, 1},
    {DRIFT, "$?DLI\r", DOLK_NUMBER, 1},       {FILTER, "$?RFI\r", DOLK_NUMBER, 1},
    {AO_OFFSET, "$?AOFS\r", DOLK_NUMBER, 0.01}, {WAVELENGTH, "$?WLG\r", DOLK_NUMBER, 1},
    {STATUS, "$?STA\r", DOLK_NUMBER, 1},      {ERROR_CODE, "$?ERR\r", DOLK_HEX, 1},
    {LIFETIME, "$?T\r", DOLK_NUMBER, 1},      {CONTROL, "$?CTRL\r", DOLK_CONTROL, 1},
    {ABS, "$?DA\r", DOLK_MEASURED, 0.001},    {SAMPLE, "$?DS\r", DOLK_MEASURED, 0.1},
    {REFERENCE, "$?DR\r", DOLK_MEASURED, 0.1},
};
constexpr size_t kQueryCount = sizeof kQueries / sizeof kQueries[0];

const wchar_t* const kActionNames[] = {L"Autozero",          L"Set ABS mode",         L"Set TEST mode",
                                       L"Optical calibration", L"Zero analog offset output",
                                       L"Set remote control", L"Set local control",   L"Make a beep"};
// Runs parallel to kActionNames: the action index picks the name and the command alike. The ACT_
// constants below are positions in this array and must be moved with it.
const char* const kActions[] = {"$Z\r", "$MA\r", "$MT\r", "$OPCAL\r", "$RSTO\r", "$SOS\r", "$SOKB\r", "$BEEP\r"};
constexpr int kActionCount = sizeof kActions / sizeof kActions[0];
enum { ACT_AUTOZERO = 0, ACT_ABS = 1, ACT_REMOTE = 5, ACT_LOCAL = 6 };

// The result is dereferenced unchecked, so the index must have a row in kQueries. TYPE, T_EABS and
// the start/stop records have none, and MORVELIN_Read turns them away before they get here.
const DollarQuery& Query(int index) { return *DOL_FindQuery(kQueries, kQueryCount, index); }

// Gathers the commands and record positions that the shared start-up helper DOL_TakeRemote needs,
// so that it can work on this driver's records without knowing its Param enum.
DollarDetector MakeDetector() {
    DollarDetector d{};
    d.identQuery = kCmd.ident;
    d.identPrefix = kCmd.identPrefix;
    d.model = L"MORVELIN";
    d.control = Query(CONTROL);
    d.lamp = Query(LAMP);
    d.remote = kActions[ACT_REMOTE];
    d.local = kActions[ACT_LOCAL];
    d.lampOn = kCmd.lampOn;
    d.lampOff = kCmd.lampOff;
    d.absMode = kActions[ACT_ABS];
    d.autozero = kActions[ACT_AUTOZERO];
    d.iRemote = I_REMOTE;
    d.iLamp = I_LAMP;
    d.iMabs = I_MABS;
    d.iAzero = I_AZERO;
    d.iAzdelay = I_AZDELAY;
    d.dLamp = D_LAMP;
    d.dLocal = D_LOCAL;
    return d;
}
// Filled at program start by a function call, so it must stay below kQueries, kCmd and kActions,
// which MakeDetector reads.
const DollarDetector kDetector = MakeDetector();

// The MORVELIN's own set of differences, handed to DRV_Variant as the default. The flags are given
// by position and must follow the field order of MorvelinTwin.
const MorvelinTwin kMorvelinTwin = {MORVELIN_Identify, false, false, true, false, false, false};

const MorvelinTwin& TwinOf(const DeviceContext* dev) { return DRV_Variant(dev, kMorvelinTwin); }
bool ModelB(const DeviceContext* dev) { return dev->params[TYPE].val.u == 1; }
// Whether the model has the secondary lamp, so that its commands are sent.
bool HasSecondary(const DeviceContext* dev) {
    // The twin's type numbering is the other way round: there a nonzero type has the lamp, here
    // type 1 is the one without it.
    return TwinOf(dev).secondaryOnType1 ? dev->params[TYPE].val.u != 0 : !ModelB(dev);
}
// A record's role in the MORVELIN table (the twin swaps wavelength and
// offset); the mapping is its own inverse.
int Role(const DeviceContext* dev, int index) {
    if (!TwinOf(dev).swapped) return index;
    // With the swap, record 7 (AO_OFFSET) plays WAVELENGTH and record 8 plays AO_OFFSET; other
    // indexes pass through. Being its own inverse, the same call turns a record into a role in
    // QueryRecord and a role into a record in MorvelinTick.
    return index == AO_OFFSET ? WAVELENGTH : index == WAVELENGTH ? AO_OFFSET : index;
}
bool IsSecondary(int index) { return index == SEC_CONTROL || index == SEC_LAMP; }

// The absorbance also keeps the over-range flag that the panel shows.
int ParseAbsorbance(DeviceContext* dev, const char* reply, double* number) {
    const int r = DOL_ParseReply(reply, DOLK_MEASURED, 0.001, number);
    // A good number ends the over-range state and "$RNG" starts it. Any other failure leaves the
    // flag as it was, since a lost reply says nothing about the range. The parser's result is
    // passed on unchanged in every case.
    if (r == 0) dev->params[T_EABS].val.u = 0;
    else if (reply && std::strcmp(reply, "$RNG") == 0) dev->params[T_EABS].val.u = 1;
    return r;
}

// Central path for reading a record: used by Read, GetSignal, the ready wait, start-up and
// shutdown. Mode 1 is what the callers pass when they need a fresh value from the instrument. The
// absorbance goes its own way because its parser has to maintain T_EABS.
int QueryRecord(DeviceContext* dev, int index, int mode, double* value, double* time) {
    if (index == ABS) return DOL_TimedQueryParsed(dev, ABS, "$?DA\r", ParseAbsorbance, mode, value, time);
    DollarQuery query = Query(Role(dev, index));
    // The command is chosen by role but the value belongs to the caller's record. On the twin,
    // index 7 is asked with "$?WLG" and, thanks to this line, is still stored in record 7 rather
    // than 8.
    query.index = index;
    const int r = DOL_TimedQuery(dev, query, mode, value, time);
    // An error condition is worth its code at once.
    if (index == STATUS && mode == 1 && r == 0 && dev->params[STATUS].val.i == kStatusError)
        DOL_TimedQuery(dev, Query(ERROR_CODE), 1, nullptr, nullptr);
    return r;
}

// Formats one number into a command and returns the result of the exchange alone. Whether the
// instrument accepted the command is not judged here: MORVELIN_Write classifies the reply left in
// rxText afterwards, while start-up ignores it.
int SendDouble(DeviceContext* dev, const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return DOL_Exchange(dev, text);
}

// Polls the status until a ready state: 0 ready or timed out or cancelled,
// -1 the error condition (when stopOnError), or the failed query's result.
int WaitReady(DeviceContext* dev, DeviceProgress* progress, double limitMs, int base, int span, bool stopOnError) {
    // DOL_Poll repeats the lambda while it returns DOL_WAIT_MORE; any other value ends the wait.
    // base and span place the wait on the progress bar, so 15 and 50 cover 15 to 65 percent.
    return DOL_Poll(progress, {limitMs, base, span, L"Wait for ready"}, [&] {
        const int r = QueryRecord(dev, STATUS, 1, nullptr, nullptr);
        if (r) return r;
        const int status = dev->params[STATUS].val.i;
        // Without stopOnError the error condition is just another state that is not ready, and
        // polling goes on until the limit.
        if (stopOnError && status == kStatusError) return -1;
        return status == kStatusAbs || status == kStatusTest ? 0 : DOL_WAIT_MORE;
    });
}

}  // namespace

int MORVELIN_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int MORVELIN_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    // Success is 1 here, unlike the commands, where 0 is success.
    const int r = DOL_Identify(dev, kCmd.ident, kCmd.identPrefix, L"MORVELIN", model, second, firmware, serial);
    // The type is taken from the reply only on success, when the caller did not ask for the second
    // text and when there is a record to hold it.
    if (r != 1 || second || !DRV_HasParams(dev)) return r;
    // The model letter decides: "A" anywhere after the first dash wins.
    const char* dash = std::strchr(dev->link.rxText, '-');
    // Worked cases: "-B" gives type 1, "-AB" gives 0 because of the A, and a reply without a dash
    // or without either letter gives 0 as well.
    const bool b = dash && !std::strchr(dash + 1, 'A') && std::strchr(dash + 1, 'B');
    dev->params[TYPE].val.u = b ? 1 : 0;
    return r;
}

// Returns 1 for records that cannot be read from the instrument. The upper 16 bits of the index
// are ignored.
int MORVELIN_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    if (i == TYPE || i >= T_EABS) return 1;
    // Reported as success without any traffic, so a general read of all records does not fail on
    // the model that lacks the lamp; the stored value stays as it is.
    if (IsSecondary(i) && !HasSecondary(dev)) return 0;
    return QueryRecord(dev, i, 1, nullptr, nullptr);
}

// Sends the value and leaves the record itself untouched. Writing a secondary-lamp record on a
// model without that lamp sends nothing and returns 0, while TYPE and the readings end in the
// default branch with 1.
int MORVELIN_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    const int i = index & 0xFFFF;
    const bool on = value->u != 0;
    // Switching on the role rather than the index lets the twin's swapped records reach the right
    // command and the right scaling.
    switch (Role(dev, i)) {
        case LAMP: return DOL_Command(dev, on ? kCmd.lampOn : kCmd.lampOff);
        case SEC_CONTROL:
            return HasSecondary(dev) ? DOL_Command(dev, on ? kCmd.secAutoOn : kCmd.secAutoOff) : 0;
        case SEC_LAMP:
            return HasSecondary(dev) ? DOL_Command(dev, on ? kCmd.secLampOn : kCmd.secLampOff) : 0;
        case SOUND: return DOL_Command(dev, on ? kCmd.soundOn : kCmd.soundOff);
        case DRIFT: return DOL_CommandF(dev, kCmd.drift, value->u);
        case FILTER: return DOL_CommandF(dev, kCmd.filter, value->u);
        case AO_OFFSET: {
            // Millivolts to hundredths: -12.5 becomes -1250 and goes out as "$PO-1250".
            const int r = SendDouble(dev, kCmd.offset, value->d * 100.0);
            return r ? r : DOL_Classify(dev->link.rxText);
        }
        case WAVELENGTH: {
            const int r = SendDouble(dev, kCmd.wavelength, value->d);
            if (r) return r;
            // Comes after the exchange and before the reply is judged, so the pause also holds
            // when the instrument refused the wavelength.
            if (TwinOf(dev).pauseAfterWavelength) DRV_Sleep(DRV_Ms(kAfterWavelengthMs));
            return DOL_Classify(dev->link.rxText);
        }
        default: return 1;
    }
}

int MORVELIN_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    const int i = index & 0xFFFF;
    // An index past the table sends nothing and still returns 0.
    return i < kActionCount ? DOL_Command(dev, kActions[i]) : 0;
}

int MORVELIN_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DOL_Command(dev, kActions[ACT_AUTOZERO]);
}

// Signal 0 is the absorbance, 1 the sample and 2 the reference; higher numbers return 1. Modes
// other than 1 are passed on as 0. The data queue is not used.
int MORVELIN_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t s = signal & 0xFFFF;
    if (s > 2) return 1;
    return QueryRecord(dev, ABS + static_cast<int>(s), mode == 1 ? 1 : 0, value, time);
}

int MORVELIN_Event(DeviceContext* dev, int code, int arg) {
    // The query form asks whether lamp switching is supported, and the answer 1 is given without
    // touching the instrument. Events other than the lamp ones get 0.
    if (code == (DEVE_QUERY | DEVE_LAMPS)) return 1;
    if (code != DEVE_LAMPS) return 0;
    if (!DRV_HasParams(dev)) return 1;
    // The station's menu calls this on its own thread: the lamp command
    // joins the device's queue rather than talking over a running exchange.
    ParamValue v{};
    v.u = arg ? 1u : 0u;
    // The direct write is the fallback when the device has no queue or the job could not be
    // posted. The event returns 1 in either case, whatever the write itself gives.
    if (!dev->queue || !DEV_PostWrite(dev, MORVELIN_Write, LAMP, &v, nullptr, 0)) MORVELIN_Write(dev, LAMP, &v);
    return 1;
}

int MORVELIN_Validate(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    ParamRecord* p = dev->params;
    // Index -1 stands for the whole set: the wavelength limit is then fitted to the model before
    // the lamp rule is applied.
    if (index == -1) {
        p[WAVELENGTH].max.d = ModelB(dev) ? 600.0 : 800.0;
        if (ModelB(dev)) return 1;
    }
    // On the 800 nm model with manual lamp control, 500 nm switches the secondary lamp record on,
    // while exactly 420 nm does not. With automatic control the record is left alone. Nothing is
    // sent here; MORVELIN_Init sends the record later.
    if (p[TYPE].val.u == 0 && p[WAVELENGTH].val.d > kSecondaryFromNm && p[SEC_CONTROL].val.u == 0)
        p[SEC_LAMP].val.u = 1;
    return 1;
}

// Runs in a fixed order: identify, take remote control, lamp on, wait for ready, secondary lamp,
// wait again, mode, autozero. The remote, lamp, mode and autozero steps depend on the start/stop
// records. Some failures end it early with 0, leaving the progress short of 100, instead of
// failing the start-up.
int MORVELIN_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    auto text = DRV_Text;

    const MorvelinTwin& twin = TwinOf(dev);
    // The analog-output offset, sent by the twin during its start-up.
    auto sendOffset = [&] {
        // Uses the record that plays the offset, which on the swapped twin is the WAVELENGTH one.
        // The result is ignored.
        if (twin.offsetAtInit) SendDouble(dev, kCmd.offset, p[Role(dev, AO_OFFSET)].val.d * 100.0);
    };

    DEV_SetProgress(0, text(L"Identify device"), progress);
    // Saved first because identification writes TYPE from the reply.
    const uint32_t configured = p[TYPE].val.u;
    if (twin.identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        if (!twin.takesModel) p[TYPE].val.u = configured;
        return ERROR_FILE_INVALID;
    }
    // Unless the variant takes its model from the instrument, the user's choice must match it.
    // Configured as type 0 and answered with "-B", the type is put back to 0 and the start-up
    // fails, so no commands for the wrong model go out.
    if (!twin.takesModel && p[TYPE].val.u != configured) {
        p[TYPE].val.u = configured;
        return ERROR_INVALID_PARAMETER;
    }

    const bool remote = DRV_Flag(dev, I_REMOTE);
    bool lampQueryFailed = false;
    if (remote) {
        DEV_SetProgress(2, text(L"Setting remote control"), progress);
        const int r = DOL_TakeRemote(dev, kDetector);
        if (r) return r;
        // A fresh lamp state is needed both for the decision below and for the ready wait after
        // it.
        if (QueryRecord(dev, LAMP, 1, nullptr, nullptr)) return 0;
        if (DRV_Flag(dev, I_LAMP) && p[LAMP].val.u == 0) {
            DEV_SetProgress(5, text(L"Setting lamp on"), progress);
            const int on = DOL_Command(dev, kCmd.lampOn);
            if (on) return on;
            // A lamp that does not report on is remembered rather than returned, so the remaining
            // settings are still sent. If its record stays 0, the ready waits and the autozero are
            // skipped.
            lampQueryFailed = DOL_WaitLamp(dev, progress, Query(LAMP), kLampWaitMs, 5, 10) != 0;
            // This driver pauses only when it has just switched the lamp on; a variant with
            // pauseAfterLampStep pauses once below, whether or not the lamp was already lit.
            if (!twin.pauseAfterLampStep) DRV_Sleep(DRV_Ms(kAfterLampMs));
        }
        if (twin.pauseAfterLampStep) DRV_Sleep(DRV_Ms(kAfterLampMs));
    }

    bool statusFailed = false;
    // Without remote control the lamp was not queried above, so this is the value the record
    // already held. With the lamp off there is no calibration to wait for.
    if (p[LAMP].val.u) {
        DEV_SetProgress(15, text(L"Waiting for ready state"), progress);
        // An error condition fails the start-up here and a failed query returns its own result.
        // Running out of time counts as 0, so the sequence then goes on.
        const int r = WaitReady(dev, progress, kReadyWaitMs, 15, 50, true);
        if (r == -1) return ERROR_INVALID_DATA;
        if (r) return r;
    }
    DEV_SetProgress(65, text(L"Setting parameters"), progress);
    if (HasSecondary(dev)) {
        // The control mode goes before the lamp state, which is the value MORVELIN_Validate may
        // have raised for a long wavelength. Failures of these two commands do not stop the
        // start-up.
        DOL_Command(dev, p[SEC_CONTROL].val.u ? kCmd.secAutoOn : kCmd.secAutoOff);
        DOL_Command(dev, p[SEC_LAMP].val.u ? kCmd.secLampOn : kCmd.secLampOff);
    }
    // With the lamp off the offset goes out at once; with the lamp on it is held back until after
    // the second wait. Either way it is sent once.
    if (!p[LAMP].val.u) sendOffset();
    if (p[LAMP].val.u) {
        DEV_SetProgress(70, text(L"Waiting for ready state"), progress);
        // This time an error condition is tolerated and simply uses up the ten seconds, so a
        // nonzero result means that a status query failed.
        const int ready = WaitReady(dev, progress, kSecondReadyWaitMs, 70, 5, false);
        sendOffset();
        if (ready) {
            if (!remote) return 0;
            statusFailed = true;
        }
        // The mode and autozero steps belong to remote control, so without it a lit lamp ends the
        // sequence here.
        if (!remote) {
            DEV_SetProgress(100, text(L"Done"), progress);
            return 0;
        }
    }

    if (remote) {
        if (DRV_Flag(dev, I_MABS)) {
            DEV_SetProgress(75, text(L"Setting mode"), progress);
            DOL_Command(dev, kActions[ACT_ABS]);
        }
        // Zeroing needs light, so it is skipped with the lamp off. The mode command goes first so
        // that the zero is taken in the mode the user will work in, and the delay from I_AZDELAY
        // passes before the command is sent.
        if (DRV_Flag(dev, I_AZERO) && p[LAMP].val.u) {
            DEV_SetProgress(80, text(L"Autozero"), progress);
            DOL_AutozeroDelay(dev, progress, I_AZDELAY, 80, 20);
            const int r = DOL_Command(dev, kActions[ACT_AUTOZERO]);
            if (r) return r;
            DEV_SetProgress(100, text(L"Done"), progress);
            return 0;
        }
    }
    // An earlier lamp or status failure still returns 0 but leaves the progress without its final
    // "Done".
    if (lampQueryFailed || statusFailed) return 0;
    DEV_SetProgress(100, text(L"Done"), progress);
    return 0;
}

int MORVELIN_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    auto text = DRV_Text;
    DEV_SetProgress(0, text(L"Deinitiation"), progress);
    // The result is not checked: if the query fails, the decision below uses the control state
    // last stored.
    QueryRecord(dev, CONTROL, 1, nullptr, nullptr);
    // Under keyboard control nothing is sent to the instrument and shutdown goes straight to
    // "Done".
    if (dev->params[CONTROL].val.u != 0) {
        DEV_SetProgress(0, text(L"Setting sec. lamp"), progress);
        // Leaves the secondary lamp under the instrument's own control, whatever mode was used
        // during the session.
        if (HasSecondary(dev)) DOL_Command(dev, kCmd.secAutoOn);
        if (QueryRecord(dev, LAMP, 1, nullptr, nullptr)) return 0;
        if (DRV_Flag(dev, D_LAMP) && dev->params[LAMP].val.u) {
            DEV_SetProgress(33, text(L"Setting lamp off"), progress);
            DOL_Command(dev, kCmd.lampOff);
        }
        // Comes after the lamp command because it gives up the remote control under which this
        // block works.
        if (DRV_Flag(dev, D_LOCAL)) {
            DEV_SetProgress(66, text(L"Setting local control"), progress);
            DOL_Command(dev, kActions[ACT_LOCAL]);
        }
    }
    DEV_SetProgress(100, text(L"Done"), progress);
    return 0;
}

// Sets up the link and the device, then the records, the actions and the operation table. The
// records must be allocated before the two DRV_InitParams calls fill them.
int MORVELIN_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 200, 200, 500);
    if (!DRV_AllocParams(dev, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // The two calls meet at I_REMOTE: kParams fills records 0 to 16, and the start/stop rows
    // shared with the other drivers of this family begin at 17.
    DRV_InitParams(dev, 0, kParams, I_REMOTE);
    DRV_InitParams(dev, I_REMOTE, kDollarStartStopRows, DOL_START_STOP_KEYS);
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = MORVELIN_Info, .identify = MORVELIN_Identify, .validate = MORVELIN_Validate,
                         .init = MORVELIN_Init, .deinit = MORVELIN_Deinit, .action = MORVELIN_Action,
                         .read = MORVELIN_Read, .write = MORVELIN_Write});
    ops.OpEvent = MORVELIN_Event;
    ops.OpAutozero = MORVELIN_Autozero;
    ops.OpGetSignal = MORVELIN_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = MORVELIN_ParamPageProc;
    ops.OpStartStopPage = MORVELIN_StartStopPageProc;
    ops.OpPanel = MORVELIN_PanelProc;
#endif
    return 0;
}

// ---- Start-up/stop page ----------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The ids 17 to 23 equal the record indexes I_REMOTE to D_LOCAL, with 21, the autozero delay,
// placed by kPage instead. They are written as plain numbers, so a record inserted before I_REMOTE
// moves the indexes but not these ids.
const DollarBox kPageBoxes[] = {
    {17, L"Set remote control", 18, 33, 150, 20, I_REMOTE},
    {18, L"Set lamp on", 18, 55, 150, 20, I_LAMP},
    {19, L"Set ABS mode", 18, 77, 150, 20, I_MABS},
    {20, L"Autozero after [s]", 18, 99, 100, 20, I_AZERO},
    {22, L"Set lamp off", 272, 33, 150, 20, D_LAMP},
    {23, L"Set local control", 272, 55, 150, 20, D_LOCAL},
};
// The boxes tied to box 17, remote control. Box 23, local control, is the one left out.
const int kPageFollowers[] = {18, 19, 20, 22};
const DollarStartStopLayout kPage = {kPageBoxes, 6, 160, 160, 21, 120, 99, I_AZDELAY, 17, kPageFollowers, 4, 20};
// A single slot for this page, separate from g_paramPage, so the two pages can be open together
// without sharing a device.
DRV_PageSlot g_pageDevice;

}  // namespace

INT_PTR MORVELIN_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_pageDevice, kPage);
}

#endif

// ---- Writable-parameters page ------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The count 6 is passed separately in MORVELIN_ParamPageProc and has to follow this list.
const int kPageRows[] = {TYPE, WAVELENGTH, SOUND, DRIFT, FILTER, AO_OFFSET};
// The same limits as in MORVELIN_Validate, 800 nm for type 0 and 600 nm for type 1; both places
// have to change together.
const DollarModelRange kPageRange = {TYPE, WAVELENGTH, 190.0, 800.0, 600.0};
DRV_PageSlot g_paramPage;

}  // namespace

INT_PTR MORVELIN_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 6, &kPageRange);
}

#endif

// ---- On-line panel -----------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// Title, first row and number of rows, with DUI_PANEL_RIGHT choosing the right-hand column. The
// counts must agree with the control lists below: seven adjustable rows here, five in kGroupsB.
const DollarPanelGroup kGroupsA[] = {
    {L"Adjustable parameters", 0, 7},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 4},
    {L"Measure parameters", DUI_PANEL_RIGHT | 6, 3},
};
const DollarPanelGroup kGroupsB[] = {
    {L"Adjustable parameters", 0, 5},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 4},
    {L"Measure parameters", DUI_PANEL_RIGHT | 6, 3},
};
// The seven status and measurement controls are identical in the four lists, so they are kept in
// one place. Rows 4 and 5 stay free as the gap between the two groups.
#define MORVELIN_RIGHT_CONTROLS                                                                                   \
    {STATUS, DUI_PANEL_RIGHT | 0}, {ERROR_CODE, DUI_PANEL_RIGHT | 1}, {LIFETIME, DUI_PANEL_RIGHT | 2},            \
        {CONTROL, DUI_PANEL_RIGHT | 3}, {ABS, DUI_PANEL_RIGHT | 6}, {SAMPLE, DUI_PANEL_RIGHT | 7},                 \
        {REFERENCE, DUI_PANEL_RIGHT | 8}
const DollarPanelControl kControlsA[] = {
    {LAMP, 0}, {SEC_CONTROL, 1}, {SEC_LAMP, 2}, {WAVELENGTH, 3}, {DRIFT, 4}, {FILTER, 5}, {AO_OFFSET, 6},
    MORVELIN_RIGHT_CONTROLS,
};
const DollarPanelControl kControlsB[] = {
    {LAMP, 0}, {WAVELENGTH, 1}, {DRIFT, 2}, {FILTER, 3}, {AO_OFFSET, 4}, MORVELIN_RIGHT_CONTROLS,
};
// The twin's: the same rows over its swapped wavelength and offset records.
const DollarPanelControl kTwinControlsA[] = {
    {LAMP, 0}, {SEC_CONTROL, 1}, {SEC_LAMP, 2}, {AO_OFFSET, 3}, {DRIFT, 4}, {FILTER, 5}, {WAVELENGTH, 6},
    MORVELIN_RIGHT_CONTROLS,
};
const DollarPanelControl kTwinControlsB[] = {
    {LAMP, 0}, {AO_OFFSET, 1}, {DRIFT, 2}, {FILTER, 3}, {WAVELENGTH, 4}, MORVELIN_RIGHT_CONTROLS,
};
#undef MORVELIN_RIGHT_CONTROLS

// Indexed by the instrument's status number, so 4, 5 and 9 line up with kStatusAbs, kStatusTest
// and kStatusError. Status 1 has no text.
const wchar_t* const kStatusTexts[] = {L"Lamp off", nullptr,     L"Lamp init",      L"Opt. calibration",
                                       L"ABS mode", L"TEST mode", L"Autozero",      L"Program running",
                                       L"Setting WL", L"Error condition"};
const wchar_t* const kSecModeTexts[] = {L"Manual", L"Auto"};
const wchar_t* const kControlTexts[] = {L"Keyboard", L"RS232"};
const DollarPanelText kPanelTexts[] = {
    {SEC_CONTROL, kSecModeTexts, 2}, {STATUS, kStatusTexts, 10}, {CONTROL, kControlTexts, 2}};

// The 21 ticks, by role: the secondary lamp's entries send nothing for the
// model without it. The twin's sample and reference are no signals, so
// nothing else would refresh them: they are always read.
void MorvelinTick(HWND panel, DeviceContext* dev, WPARAM) {
    const int n = dev->panelTicks;
    // The absorbance is refreshed on every second tick, on top of the slower round through kPoll.
    if (n % 2 == 0) DOL_PanelRefresh(panel, dev, ABS);
    // One entry per tick, -1 being an idle one. STATUS stands at 0 and 10 and so is read twice a
    // round. Since 21 is odd, an entry that shares its tick with the absorbance in one round has a
    // tick without it in the next.
    static const int kPoll[21] = {STATUS, -1, LAMP, ERROR_CODE, WAVELENGTH, -1, CONTROL, -1, DRIFT, -1, STATUS,
                                  LIFETIME, AO_OFFSET, -1, SEC_CONTROL, FILTER, SAMPLE, -1, SEC_LAMP, -1, REFERENCE};
    const int entry = kPoll[n % 21];
    const bool signals = !TwinOf(dev).swapped;
    // The last number is the signal number, the same 1 and 2 that MORVELIN_GetSignal maps to
    // SAMPLE and REFERENCE.
    if (entry == SAMPLE && signals) DOL_PanelRefreshOrRead(panel, dev, SAMPLE, 1, MORVELIN_Read);
    else if (entry == REFERENCE && signals) DOL_PanelRefreshOrRead(panel, dev, REFERENCE, 2, MORVELIN_Read);
    else if (entry >= 0 && !(IsSecondary(entry) && !HasSecondary(dev)))
        DEV_PostRead(dev, MORVELIN_Read, Role(dev, entry), panel, DUIM_UPDATECONTROL);
    dev->panelTicks = n + 1;
}

// The 14 is the number of controls, seven on the left plus the seven shared ones; the layouts
// without the secondary lamp have 12.
const DollarPanelLayout kPanelA = {kGroupsA, 3, kControlsA, 14, 9, nullptr, 0, -1, kPanelTexts, 3,
                                   MORVELIN_Read, MorvelinTick};
const DollarPanelLayout kPanelB = {kGroupsB, 3, kControlsB, 12, 7, nullptr, 0, -1, kPanelTexts, 3,
                                   MORVELIN_Read, MorvelinTick};
const DollarPanelLayout kTwinPanelA = {kGroupsA, 3, kTwinControlsA, 14, 9, nullptr, 0, -1, kPanelTexts, 3,
                                       MORVELIN_Read, MorvelinTick};
const DollarPanelLayout kTwinPanelB = {kGroupsB, 3, kTwinControlsB, 12, 7, nullptr, 0, -1, kPanelTexts, 3,
                                       MORVELIN_Read, MorvelinTick};

// The layout when the panel opens: seven adjustable rows for the model with
// the secondary lamp, five for the other.
const DollarPanelLayout& PanelLayout(const DeviceContext* dev) {
    // Without a device or its records the model is unknown and the wide layout serves as the
    // default.
    const bool wide = !dev || !dev->params || HasSecondary(dev);
    if (dev && TwinOf(dev).swapped) return wide ? kTwinPanelA : kTwinPanelB;
    return wide ? kPanelA : kPanelB;
}

// The secondary lamp's buttons: only on a live panel under remote control,
// "Auto" while manual, "Man" while ready, "On"/"Off" while ready and manual.
void EnableSecondary(HWND panel, DeviceContext* dev) {
    if (!HasSecondary(dev)) return;
    const ParamRecord* p = dev->params;
    // Takes the state of the DUI_OPSET_ID control as the sign that the panel is live. Control 1 is
    // the RS232 state, see kControlTexts.
    const bool live = IsWindowEnabled(GetDlgItem(panel, DUI_OPSET_ID)) && p[CONTROL].val.u == 1;
    const bool manual = p[SEC_CONTROL].val.u == 0;
    const bool ready = p[STATUS].val.i == kStatusAbs || p[STATUS].val.i == kStatusTest;
    const struct {
        int id;
        bool on;
    } buttons[] = {{SEC_CONTROL + DUI_SECOND_ID, live && manual},
                   {SEC_CONTROL + DUI_THIRD_ID, live && ready},
                   {SEC_LAMP + DUI_SECOND_ID, live && ready && manual},
                   {SEC_LAMP + DUI_THIRD_ID, live && ready && manual}};
    for (const auto& b : buttons) {
        HWND button = GetDlgItem(panel, b.id);
        // Touches a button only when its state really changes; both sides are reduced to true or
        // false before comparing.
        if (button && (IsWindowEnabled(button) != 0) != b.on) EnableWindow(button, b.on);
    }
}

// Draws the absorbance in place of the shared panel code, because the text also depends on T_EABS.
// With three decimals and no unit change, 12.3456 shows as "12.346", or as "12.346 RNG" while the
// flag is set.
void ShowAbsorbance(HWND panel, DeviceContext* dev, uint32_t result) {
    const ParamRecord& rec = dev->params[ABS];
    // A copy, so that scaling to the display unit leaves the record in its own unit.
    double value = rec.val.d;
    DEV_ScaleToDisplay(&rec, &value);
    int decimals = static_cast<int>(DPF_GETDECIMALS(rec.flags));
    DEV_AdjustDecimals(&rec, &decimals);
    wchar_t text[64];
    std::swprintf(text, 64, L"%.*f%ls", decimals, value, dev->params[T_EABS].val.u == 1 ? L" RNG" : L"");
    HWND control = GetDlgItem(panel, ABS);
    DUI_SetControlStatus(control, result);
    // Rewriting an unchanged text would make the control repaint on each refresh.
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

}  // namespace

INT_PTR MORVELIN_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    if (message == WM_INITDIALOG) {
        auto* opened = reinterpret_cast<DeviceContext*>(lParam);
        // While the dialog is being opened the device comes in lParam, so the layout is chosen
        // from that. EnableSecondary has to follow this call, since it looks for buttons that the
        // call sets up.
        const INT_PTR r = DOL_Panel(panel, message, wParam, lParam, PanelLayout(opened));
        if (opened && opened->params) EnableSecondary(panel, opened);
        return r;
    }
    const DollarPanelLayout& layout = PanelLayout(dev);
    if (!dev || !dev->params) return DOL_Panel(panel, message, wParam, lParam, layout);
    // wParam carries the control id, which is the record index, and lParam the result of the read.
    if (message == DUIM_UPDATECONTROL && wParam == ABS) {
        ShowAbsorbance(panel, dev, static_cast<uint32_t>(lParam));
        return TRUE;
    }
    if (message == DOL_PAGE_RANGE) {
        EnableSecondary(panel, dev);
        return TRUE;
    }
    const INT_PTR r = DOL_Panel(panel, message, wParam, lParam, layout);
    // Runs after the shared handler so that it has the last word on the secondary lamp's buttons.
    // The three records named here are the ones that EnableSecondary bases its decision on.
    if (message == OCM_ENABLE ||
        (message == DUIM_UPDATECONTROL && (wParam == SEC_CONTROL || wParam == STATUS || wParam == CONTROL)))
        EnableSecondary(panel, dev);
    return r;
}

#endif
