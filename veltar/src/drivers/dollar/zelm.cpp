// The ZELM fixed-wavelength detector, the reference member of the "$" family.
#include "drivers/dollar/zelm.h"

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#endif

namespace {

const wchar_t kDescription[] =
    L"Zelm is a detector with an interference filter. By means of this filter can be this unit adjusted at one "
    L"fixed wavelength in range of 200--800 nm. Noise level at 254 nm is +/-0.5x10-5 AU with an empty cell. The "
    L"unit may be used for routine analytical chromatography as well as for preparative chromatography, according "
    L"to the selected cell.\r\n\r\n"
    L"The unit is easy to operate, reference and sample signals are available for detector diagnostics as well as "
    L"information on lamp operating hours.\r\n\r\n"
    L"Output signal is available in both digital and analogue form on the output connector. It is possible to "
    L"control the unit using the keypad or an RS232 interface.\r\n\r\n"
    L"The detector is equipped with a high standard deuterium lamp in a special socket that enables easy changing.";

// The position in this list is the number that the drift limiter command sends: "Midd" is 2.
const wchar_t kDriftTexts[] = L"Off\0Low\0Midd\0High\0";

// The set commands of the writable records: a switch's on and off texts, or
// a numeric argument's format.
struct SetCommand {
    const char* on;
    const char* off;
    const char* format;
};
// The position is the record index, in the order Lamp, Sound, Drift limiter that kZelmParams uses.
// ZELM_WriteWith subscripts the table directly, so a new writable record must follow without a
// gap.
const SetCommand kSets[] = {
    {"$LON\r", "$LOFF\r", nullptr},
    {"$BPON\r", "$BPOFF\r", nullptr},
    {nullptr, nullptr, "$DLIMR%01u\r"},
};

}  // namespace

// These rows fill the records below ZELM_I_REMOTE, in index order. The start and stop keys behind
// them come from the family's own rows, which ZELM_BuildTables adds.
const DRV_ParamRow kZelmParams[ZELM_I_REMOTE] = {
    {.name = L"Lamp", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Sound", .flags = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_LIST,
     .value = 1},
    {.name = L"Drift limiter", .flags = DRV_SETTING, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDriftTexts},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_INT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Error code", .flags = DRV_READING, .type = DVT_UINT},
    {.name = L"Life time", .quantity = L"time", .unit = L"h", .flags = DRV_READING | DRV_PF_SPARE4 | DPF_NOUNITCONV,
     .type = DVT_UINT},
    {.name = L"Control", .flags = DRV_READING, .type = DVT_BOOL, .guit = DPK_READOUT},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Sample", .quantity = L"relative", .unit = L"%",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_SIGNALOFF | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE},
    {.name = L"Reference", .quantity = L"relative", .unit = L"%",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_SIGNALOFF | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE},
};

namespace {

// Declared early because the operations below need it, while kZelm can be built only after the
// tables that ZELM_Detector reads.
const ZelmVariant& VariantOf(const DeviceContext* dev);

// The query, the prefix and the model come from the variant's detector record, so a variant with
// another name needs no identification code of its own.
int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    const DollarDetector& d = VariantOf(dev).detector;
    return DOL_Identify(dev, d.identQuery, d.identPrefix, d.model, model, second, firmware, serial);
}
// The sequence itself belongs to the family; the detector record supplies the commands and the
// indexes of the start keys it works with.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    return DOL_DetectorInit(dev, progress, VariantOf(dev).detector);
}
int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    return DOL_DetectorDeinit(dev, progress, VariantOf(dev).detector);
}
// The switches by the result of an index without a command (also for a
// missing context, which names no variant).
template <int Missing>
int Read(DeviceContext* dev, int index) {
    return ZELM_ReadWith(dev, index, Missing);
}
template <int Missing>
int Write(DeviceContext* dev, int index, const ParamValue* value) {
    return ZELM_WriteWith(dev, index, value, Missing);
}

}  // namespace

// ZELM_Detector and ZELM_Autozero pick entries by plain number (0, 1, 3 and 4), so moving one
// changes more than the action list. kZelmActionNames keeps the same order.
const char* const kZelmActions[ZELM_ACTION_COUNT] = {"$Z\r", "$MA\r", "$MT\r", "$SOS\r", "$SOKB\r", "$BEEP\r"};
const wchar_t* const kZelmActionNames[ZELM_ACTION_COUNT] = {L"Autozero",          L"Set ABS mode",
                                                            L"Set TEST mode",     L"Set remote control",
                                                            L"Set local control", L"Make a beep"};

// The rows stand at their own record index. ZELM_ReadWith searches by record, but ZELM_Detector
// and ZELM_GetSignal subscript with ZELM_CONTROL, ZELM_LAMP and ZELM_ABS, so a row out of place
// would send the wrong query. The steps of the measured signals, 0.001 and 0.1, agree with the
// three and one decimals of their records.
const DollarQuery kZelmQueries[10] = {
    {ZELM_LAMP, "$?L\r", DOLK_SWITCH, 1},         {ZELM_SOUND, "$?BP\r", DOLK_SWITCH, 1},
    {ZELM_DRIFT, "$?DLI\r", DOLK_NUMBER, 1},      {ZELM_STATUS, "$?STA\r", DOLK_NUMBER, 1},
    {ZELM_ERROR, "$?ERR\r", DOLK_HEX, 1},         {ZELM_LIFETIME, "$?T\r", DOLK_NUMBER, 1},
    {ZELM_CONTROL, "$?CTRL\r", DOLK_CONTROL, 1},  {ZELM_ABS, "$?DA\r", DOLK_MEASURED, 0.001},
    {ZELM_SAMPLE, "$?DS\r", DOLK_MEASURED, 0.1},  {ZELM_REFERENCE, "$?DR\r", DOLK_MEASURED, 0.1},
};

// Variants differ here in prefix and model; the commands and keys are common. The record starts
// zeroed, so a field not set below stays zero or null.
DollarDetector ZELM_Detector(const char* prefix, const wchar_t* model) {
    DollarDetector d{};
    d.identQuery = "$?IT\r";
    d.identPrefix = prefix;
    d.model = model;
    d.control = kZelmQueries[ZELM_CONTROL];
    d.lamp = kZelmQueries[ZELM_LAMP];
    d.remote = kZelmActions[3];
    d.local = kZelmActions[4];
    d.lampOn = kSets[0].on;
    d.lampOff = kSets[0].off;
    d.absMode = kZelmActions[1];
    d.autozero = kZelmActions[0];
    // These are record indexes, not settings: the family code can look up the user's current
    // choice when it runs.
    d.iRemote = ZELM_I_REMOTE;
    d.iLamp = ZELM_I_LAMP;
    d.iMabs = ZELM_I_MABS;
    d.iAzero = ZELM_I_AZERO;
    d.iAzdelay = ZELM_I_AZDELAY;
    d.dLamp = ZELM_D_LAMP;
    d.dLocal = ZELM_D_LOCAL;
    return d;
}

// Builds what does not depend on the variant. A driver with more records passes their number in
// extraParams; room for them is allocated after the common ones, but their rows are not filled
// here.
int ZELM_BuildTables(DeviceContext* dev, bool setLogStyle, int extraParams) {
    // Without setLogStyle the log style is passed as DRV_KEEP, while the timeout is set either
    // way.
    DRV_ApplyLink(dev, {.timeout = 300, .logStyle = setLogStyle ? COMLOG_TEXT : DRV_KEEP});
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 200, 200, 500);
    if (!DRV_AllocParams(dev, ZELM_PARAM_COUNT + extraParams)) return ERROR_OUTOFMEMORY;
    // Two runs fill one table: kZelmParams covers the indexes from 0 up to ZELM_I_REMOTE, and the
    // family's start and stop rows continue from there. The allocation must come first.
    DRV_InitParams(dev, 0, kZelmParams, ZELM_I_REMOTE);
    DRV_InitParams(dev, ZELM_I_REMOTE, kDollarStartStopRows, DOL_START_STOP_KEYS);
    if (DRV_BuildActions(dev, kZelmActionNames, ZELM_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    dev->ops.OpAction = ZELM_Action;
    dev->ops.OpAutozero = ZELM_Autozero;
    dev->ops.OpGetSignal = ZELM_GetSignal;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpParamPage = ZELM_ParamPageProc;
    dev->ops.OpStartStopPage = ZELM_StartStopPageProc;
#endif
    return 0;
}

// Returns missing when there is no parameter table or the record has no query, so a caller decides
// how such an index counts.
int ZELM_ReadWith(DeviceContext* dev, int index, int missing) {
    if (!DRV_HasParams(dev)) return missing;
    const int i = index & 0xFFFF;
    // The absorbance goes through the signal function, so reading the record and measuring share
    // one path.
    if (i == ZELM_ABS) return ZELM_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
    const DollarQuery* q = DOL_FindQuery(kZelmQueries, 10, i);
    return q ? DOL_TimedQuery(dev, *q, 1, nullptr, nullptr) : missing;
}

int ZELM_WriteWith(DeviceContext* dev, int index, const ParamValue* value, int missing) {
    if (!DRV_HasParams(dev) || !value) return missing;
    const int i = index & 0xFFFF;
    // The bound follows the size of kSets, so records from Status onwards have no set command and
    // give missing.
    if (i < 0 || i >= static_cast<int>(sizeof kSets / sizeof kSets[0])) return missing;
    const SetCommand& set = kSets[i];
    // The format is tested first because such a row has null on and off texts. A drift limiter
    // value of 2 becomes "$DLIMR02\r"; for the switches any non-zero value sends the on text.
    if (set.format) return DOL_CommandF(dev, set.format, value->u);
    return DOL_Command(dev, value->u ? set.on : set.off);
}

// Unlike reading and writing, an unknown action gives 0 in every variant and sends nothing.
int ZELM_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    const int i = index & 0xFFFF;
    if (i >= ZELM_ACTION_COUNT) return 0;
    return DOL_Command(dev, kZelmActions[i]);
}

// Sends the same command as action 0 but does not need the action table, so the context is the one
// thing checked.
int ZELM_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DOL_Command(dev, kZelmActions[0]);
}

// Signal 0, the absorbance, is asked from the detector. Signals 1 and 2, sample and reference, are
// served from their records without an exchange on the line, so they are as old as the last
// reading. Other signals have no value.
int ZELM_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    switch (signal & 0xFFFF) {
        case 0:
            return DOL_TimedQuery(dev, kZelmQueries[ZELM_ABS], mode == 1 ? 1 : 0, value, time);
        case 1:
        case 2: {
            const ParamRecord& rec = dev->params[(signal & 0xFFFF) == 1 ? ZELM_SAMPLE : ZELM_REFERENCE];
            // A record with a non-zero status has no usable value, and the caller's outputs stay
            // untouched. Otherwise the time handed out is the record's own, not the time of this
            // call.
            if (rec.status) return DEV_NOVALUE;
            if (value) *value = rec.val.d;
            if (time) *time = rec.time;
            return 0;
        }
        default:
            return DEV_NOVALUE;
    }
}

namespace {

constexpr DeviceInfo kInfo = {.id = L"ZELM", .version = L"2.5", .title = L"UV-VIS Fixed Wavelength Detector",
                              .description = kDescription, .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR, .flags = 1};
// Both missing results are 1, so ZELM_CreateVariant takes the Read<1> and Write<1> forms.
const ZelmVariant kZelm = {ZELM_Detector("$ZELM", L"ZELM"), 1, 1};
const ZelmVariant& VariantOf(const DeviceContext* dev) { return DRV_Variant(dev, kZelm); }

}  // namespace

// The tables come first, and a failure there returns before the variant and its operations are
// set. The operations set here are those that depend on the variant; ZELM_BuildTables has set the
// shared ones.
int ZELM_CreateVariant(DeviceContext* dev, const ZelmVariant& variant, DriverInfoFn info, bool setLogStyle) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = ZELM_BuildTables(dev, setLogStyle);
    if (r) return r;
    DRV_SetVariant(dev, &variant);
    dev->ops.OpInfo = info;
    dev->ops.OpIdentify = Identify;
    dev->ops.OpInit = Init;
    dev->ops.OpDeinit = Deinit;
    // The missing result is fixed when the device is created, as an operation pointer has no room
    // for an extra argument.
    dev->ops.OpRead = variant.readMissing ? Read<1> : Read<0>;
    dev->ops.OpWrite = variant.writeMissing ? Write<1> : Write<0>;
    return 0;
}

int ZELM_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int ZELM_Create(DeviceContext* dev, int) {
    const int r = ZELM_CreateVariant(dev, kZelm, ZELM_Info, true);
#if VELTAR_DRIVER_PAGES
    // The panel is attached here and not in ZELM_CreateVariant, so another variant has to choose
    // its own.
    if (!r) dev->ops.OpPanel = ZELM_PanelProc;
#endif
    return r;
}

// ---- Pages and on-line panel -------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The last field is the start or stop key that the box stands for. Id 14 is left out because kPage
// uses it for the autozero delay, placed at the same height as box 13.
const DollarBox kPageBoxes[] = {
    {10, L"Set remote control", 18, 33, 150, 20, ZELM_I_REMOTE}, {11, L"Set lamp on", 18, 55, 150, 20, ZELM_I_LAMP},
    {12, L"Set ABS mode", 18, 77, 150, 20, ZELM_I_MABS},        {13, L"Autozero after [s]", 18, 99, 100, 20, ZELM_I_AZERO},
    {15, L"Set lamp off", 272, 33, 150, 20, ZELM_D_LAMP},       {16, L"Set local control", 272, 55, 150, 20, ZELM_D_LOCAL},
};
const int kPageFollowers[] = {11, 12, 13, 15};
// The counts 6 and 4 repeat the lengths of kPageBoxes and kPageFollowers and must follow them. Box
// 10, remote control, leads the followers.
const DollarStartStopLayout kPage = {kPageBoxes, 6, 160, 160, 14, 120, 99, ZELM_I_AZDELAY, 10, kPageFollowers, 4, 13};
DRV_PageSlot g_startStopPage;

const int kPageRows[] = {ZELM_SOUND, ZELM_DRIFT};
DRV_PageSlot g_paramPage;

const DollarPanelGroup kPanelGroups[] = {
    {L"Adjustable parameters", 0, 3},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 4},
    {L"Measure parameters", DUI_PANEL_RIGHT | 6, 3},
};
const DollarPanelControl kPanelControls[] = {
    {ZELM_LAMP, 0},
    {ZELM_SOUND, 1},
    {ZELM_DRIFT, 2},
    {ZELM_STATUS, DUI_PANEL_RIGHT | 0},
    {ZELM_ERROR, DUI_PANEL_RIGHT | 1},
    {ZELM_LIFETIME, DUI_PANEL_RIGHT | 2},
    {ZELM_CONTROL, DUI_PANEL_RIGHT | 3},
    {ZELM_ABS, DUI_PANEL_RIGHT | 6},
    {ZELM_SAMPLE, DUI_PANEL_RIGHT | 7},
    {ZELM_REFERENCE, DUI_PANEL_RIGHT | 8},
};
// Status appears twice in the 18 slots, eight apart, so it is refreshed more often than the
// others. The absorbance is missing because kZelmPanel names it separately, and Sound is not
// polled.
const int kPoll[] = {ZELM_STATUS, -1, ZELM_LAMP,     -1, ZELM_ERROR,    -1, ZELM_CONTROL, -1, ZELM_STATUS,
                     -1,          ZELM_DRIFT, -1, ZELM_LIFETIME, -1, ZELM_SAMPLE, -1, ZELM_REFERENCE, -1};
const wchar_t* const kStatusTexts[] = {L"Lamp off", L"Lamp init", L"ABS mode",
                                       L"TEST mode", L"Autozero",  L"Error condition"};
// Two texts cover the values 0 and 1; ZELM_PanelProc deals with larger ones before they reach this
// table.
const wchar_t* const kControlTexts[] = {L"Keyboard", L"RS232"};
const DollarPanelText kPanelTexts[] = {{ZELM_STATUS, kStatusTexts, 6}, {ZELM_CONTROL, kControlTexts, 2}};

// The panel takes 1 for a record without a query, whatever the variant's own read operation
// returns.
int PanelRead(DeviceContext* dev, int index) { return ZELM_ReadWith(dev, index, 1); }

}  // namespace

const DollarPanelLayout kZelmPanel = {kPanelGroups, 3, kPanelControls, 10, 5, kPoll, 18, ZELM_ABS,
                                      kPanelTexts, 2, PanelRead};

INT_PTR ZELM_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_startStopPage, kPage);
}

// The null pointer stands where the pump passes its model ranges: this detector has no Type that
// would change the limits of its two rows.
INT_PTR ZELM_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 2, nullptr);
}

INT_PTR ZELM_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // Any non-zero control source is the serial line.
    DeviceContext* dev = DOL_PanelDevice(panel);
    // The check for a parameter table comes before the record is looked at, as the order of the
    // conditions guarantees. Values 0 and 1 go on to the common panel code.
    if (message == DUIM_UPDATECONTROL && static_cast<int>(wParam) == ZELM_CONTROL && DRV_HasParams(dev) &&
        dev->params[ZELM_CONTROL].val.u > 1) {
        HWND control = GetDlgItem(panel, ZELM_CONTROL);
        // Returning TRUE keeps the message from DOL_Panel, so the control's status has to be set
        // here as well as its text.
        DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
        const wchar_t* text = TR_TranslateDevText(kControlTexts[1]);
        // The text is set only when it differs, which spares the control a needless repaint on
        // each update.
        if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
        return TRUE;
    }
    return DOL_Panel(panel, message, wParam, lParam, kZelmPanel);
}

#endif
