// The KRAN refractive-index detector: heating, purge, polarity, filter,
// gain and analog offset, one signal (the refractive index in mV). The unit
// answers "$IGN" to what it will not do now; that is a refusal like "$N".
// There is no lamp: the start-up takes remote control, sets the measure
// mode and may zero.
#include <cstdio>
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
#include "devices/ui/online_panel.h"
#include "drivers/common/ui/drv_page_slot.h"
#endif
#include "platform/core/winerror.h"

namespace {

// The values are record indexes and also positions in the tables below: the first nine select a
// row of kSets, the first fifteen a row of kParams and of kQueries. A new entry has to go into
// each of these tables at the same place.
enum Param {
    HEAT = 0,
    SET_TEMP,
    SOUND,
    POLARITY,
    PURGE,
    PURGE_TIME,
    FILTER,
    GAIN,
    AO_OFFSET,
    STATUS,
    ERROR_CODE,
    CONTROL,
    REF_INDEX,
    ACTUAL_TEMP,
    PURGE_ELAPSED,
    // Being 15, this first start-up key also serves as the number of the unit's own records.
    I_REMOTE,
    UNUSED,  // a dropped key; its all-zero record keeps the later indexes
    I_AZERO,
    I_AZDELAY,
    D_LOCAL,
    PARAM_COUNT
};

const wchar_t kDescription[] =
    L"Differential Refractive Index Detectors are used for detecting little or no UV active samples such as "
    L"sugars or polymers. KRAN RI DETECTOR is suited for preparative applications in liquid chromatography.\r\n"
    L"Quite new concept of electronic controlling, and number of improvements of optical parts expand its "
    L"functions and improve its reliability against previous type DORN 205.";

constexpr DeviceInfo kInfo = {.id = L"KRAN", .version = L"2.4", .title = L"Refractive Index Detector",
                              .description = kDescription, .maker = L"Tavo", .typeMask = DEVT_DETECTOR, .flags = 1};
constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT};

const wchar_t kPolarityTexts[] = L"Negative\0Positive\0";
// Each text ends with a NUL and the literal's own NUL closes the list; a text's position is the
// record's value. The literals are split because a digit directly behind \0 would be read as part
// of the octal escape.
const wchar_t kFilterTexts[] = L"0.2 s\0" L"0.5 s\0" L"1.0 s\0" L"5.0 s\0";
const wchar_t kGainTexts[] = L"1x\0" L"2x\0" L"4x\0" L"8x\0";

// The unit's own records, before the family's start-up keys.
constexpr uint32_t kSwitch = DRV_SETTING;                     // 0x88B
// Sound and Gain use these flags, which are the switch flags without DPF_PROGRAM.
constexpr uint32_t kListSetting = DRV_SETTING & ~DPF_PROGRAM;  // 0x883
// The rows carry no index and follow the order of Param. One row too many does not compile, but a
// missing one would go unnoticed and leave a zeroed row at the end.
const DRV_ParamRow kParams[I_REMOTE] = {
    {.name = L"Heat", .flags = kSwitch, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Set temperature", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DRV_SETTING | DPF_HASMIN | DPF_HASMAX | DRV_PF_SPARE20 | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE,
     .value = 35.0, .min = 20.0, .max = 95.5},
    {.name = L"Sound", .flags = kListSetting, .type = DVT_BOOL, .guit = DPK_LIST, .value = 1},
    {.name = L"Polarity", .flags = kSwitch, .type = DVT_UINT, .guit = DPK_LIST, .texts = kPolarityTexts, .value = 1},
    {.name = L"Purge", .flags = DPF_PROGRAM, .type = DVT_BOOL, .guit = DPK_SWITCH},
    {.name = L"Purge time", .quantity = L"time", .unit = L"s",
     .flags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT, .value = 120,
     .min = 10, .max = 999},
    {.name = L"Filter", .flags = kSwitch, .type = DVT_UINT, .guit = DPK_LIST, .texts = kFilterTexts, .value = 2},
    {.name = L"Gain", .flags = kListSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kGainTexts},
    {.name = L"AO offset", .quantity = L"voltage", .unit = L"mV",
     .flags = kSwitch | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .min = -50.0, .max = 50.0},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_INT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Error", .flags = DRV_READING, .type = DVT_UINT},
    {.name = L"Control", .flags = DRV_READING, .type = DVT_BOOL, .guit = DPK_READOUT},
    {.name = L"Ref. index", .quantity = L"voltage", .unit = L"mV",
     .flags = DPF_SIGNAL | DPF_INITREAD | DRV_PF_SPARE200 | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Actual temper.", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DRV_READING | DRV_PF_SPARE4 | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE},
    {.name = L"Actual purge time", .quantity = L"time", .unit = L"s", .type = DVT_DOUBLE},
};

const char kIgnored[] = "$IGN";

// The last number but one scales the answer and is the inverse of the factor in kSets: temperature
// 0.01 against 100, offset 0.1 against 10. KRAN_Read searches the rows by record, but CONTROL and
// REF_INDEX are also used as direct positions, so the order must match Param.
const DollarQuery kQueries[] = {
    {HEAT, "$?H\r", DOLK_SWITCH, 1, kIgnored},
    {SET_TEMP, "$?ST\r", DOLK_NUMBER, 0.01, kIgnored},
    {SOUND, "$?BP\r", DOLK_SWITCH, 1, kIgnored},
    {POLARITY, "$?POL\r", DOLK_NUMBER, 1, kIgnored},
    {PURGE, "$?PUR\r", DOLK_SWITCH, 1, kIgnored},
    {PURGE_TIME, "$?TPUR\r", DOLK_NUMBER, 1, kIgnored},
    {FILTER, "$?RFI\r", DOLK_NUMBER, 1, kIgnored},
    {GAIN, "$?GAIN\r", DOLK_NUMBER, 1, kIgnored},
    {AO_OFFSET, "$?AOFS\r", DOLK_NUMBER, 0.1, kIgnored},
    {STATUS, "$?STA\r", DOLK_HEX, 1, kIgnored},
    {ERROR_CODE, "$?ERR\r", DOLK_HEX, 1, kIgnored},
    {CONTROL, "$?CTRL\r", DOLK_CONTROL, 1, kIgnored},
    {REF_INDEX, "$?DI\r", DOLK_NUMBER, 0.001, kIgnored},
    {ACTUAL_TEMP, "$?DT\r", DOLK_NUMBER, 0.01, kIgnored},
    {PURGE_ELAPSED, "$?DPUR\r", DOLK_NUMBER, 1, kIgnored},
};
constexpr size_t kQueryCount = sizeof kQueries / sizeof kQueries[0];

// The set commands of records 0-8: a switch's two texts, a word's format,
// or a double's format with the factor that puts it on the line.
struct SetCommand {
    const char* on;
    const char* off;
    // A null format marks a switch row, which uses on and off; the other rows leave those two
    // null.
    const char* format;
    // This also tells KRAN_Write which member of the value to pass: a %u format needs factor 0 and
    // the word, a %f format a nonzero factor and the double.
    double factor;  // 0: the word is formatted as it is
};
const SetCommand kSets[] = {
    {"$HON\r", "$HOFF\r", nullptr, 0},   {nullptr, nullptr, "$ST+%04.0f\r", 100},
    {"$BPON\r", "$BPOFF\r", nullptr, 0}, {nullptr, nullptr, "$POL%01u\r", 0},
    {"$PURON\r", "$PUROFF\r", nullptr, 0}, {nullptr, nullptr, "$TPUR%03u\r", 0},
    {nullptr, nullptr, "$RFILT%01u\r", 0}, {nullptr, nullptr, "$GAIN%01u\r", 0},
    {nullptr, nullptr, "$PO%+04.0f\r", 10},
};
// Nine rows, so the records from STATUS on have no set command.
constexpr int kSetCount = sizeof kSets / sizeof kSets[0];

const wchar_t* const kActionNames[] = {L"Set autozero", L"Set measure mode", L"Make a beep", L"Set remote control",
                                       L"Set local control"};
// The order is shared with kActionNames and the ACT_ constants, because an action's index picks
// its line here.
const char* const kActions[] = {"$Z\r", "$MI\r", "$BEEP\r", "$SOS\r", "$SOKB\r"};
constexpr int kActionCount = sizeof kActions / sizeof kActions[0];
// The beep, index 2, has no constant because the code here sends it only through KRAN_Action.
enum { ACT_AUTOZERO = 0, ACT_MEASURE = 1, ACT_REMOTE = 3, ACT_LOCAL = 4 };

// The empty braces zero each member that is not assigned below. The control query is taken from
// kQueries, so start-up and ordinary reads ask the same question.
DollarDetector MakeDetector() {
    DollarDetector d{};
    d.identQuery = "$?IT\r";
    d.identPrefix = "$KRAN";
    d.model = L"KRAN";
    d.control = kQueries[CONTROL];
    d.remote = kActions[ACT_REMOTE];
    d.refusal = kIgnored;
    return d;
}
const DollarDetector kDetector = MakeDetector();

}  // namespace

int KRAN_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int KRAN_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return DOL_Identify(dev, kDetector.identQuery, kDetector.identPrefix, kDetector.model, model, second, firmware,
                        serial);
}

// Gives 1 both without a parameter table and for a record that has no query, such as the start-up
// keys. Only the low 16 bits of index select the record.
int KRAN_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const DollarQuery* q = DOL_FindQuery(kQueries, kQueryCount, index & 0xFFFF);
    // No value or time is asked for here; the reading is left in the record.
    return q ? DOL_TimedQuery(dev, *q, 1, nullptr, nullptr) : 1;
}

// The row in kSets decides how the value is read: as a switch, as a word or as a scaled double.
// The caller must have filled the member that belongs to the record's type.
int KRAN_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    const int i = index & 0xFFFF;
    // Readings and start-up keys end here with 1. The mask has already made i non-negative, so one
    // comparison is enough.
    if (i >= kSetCount) return 1;
    const SetCommand& set = kSets[i];
    if (!set.format) return DOL_Command(dev, value->u ? set.on : set.off, kIgnored);
    // A purge time of 45 is sent as "$TPUR045" and filter entry 2 as "$RFILT2".
    if (set.factor == 0) return DOL_CommandF(dev, set.format, value->u, kIgnored);
    char text[64];
    std::snprintf(text, sizeof text, set.format, value->d * set.factor);
    return DOL_Command(dev, text, kIgnored);
}

// An unknown action, or a device whose actions were not built, gives 0 with nothing sent, whereas
// KRAN_Read and KRAN_Write answer 1 for an index they do not serve.
int KRAN_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    const int i = index & 0xFFFF;
    return i < kActionCount ? DOL_Command(dev, kActions[i], kIgnored) : 0;
}

int KRAN_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DOL_Command(dev, kActions[ACT_AUTOZERO], kIgnored);
}

int KRAN_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Any mode but 1 is passed on as 0. The row's step of 0.001 turns an answer of 1500 into 1.5
    // mV.
    return DOL_TimedQuery(dev, kQueries[REF_INDEX], mode == 1 ? 1 : 0, value, time);
}

// The identification comes first so that no setting is sent to a unit that did not answer as this
// detector. Remote control is taken before the measure mode and the autozero are sent.
int KRAN_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Success is 1 here, not 0 as for the commands.
    if (KRAN_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    const bool remote = DRV_Flag(dev, I_REMOTE);
    if (remote) {
        DEV_SetProgress(10, DRV_Text(L"Setting remote control"), progress);
        const int r = DOL_TakeRemote(dev, kDetector);
        if (r) return r;
    }
    DEV_SetProgress(65, DRV_Text(L"Setting measure mode"), progress);
    // The result is ignored, so a refused measure mode does not stop the start-up, while a failed
    // remote control or autozero does.
    DOL_Command(dev, kActions[ACT_MEASURE], kIgnored);
    // The autozero key has no effect unless remote control was requested as well.
    if (remote && DRV_Flag(dev, I_AZERO)) {
        DEV_SetProgress(70, DRV_Text(L"Autozero"), progress);
        // The delay comes before the command, so the zero is taken after the wait set in
        // I_AZDELAY.
        DOL_AutozeroDelay(dev, progress, I_AZDELAY, 70, 30);
        const int r = DOL_Command(dev, kActions[ACT_AUTOZERO], kIgnored);
        if (r) return r;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int KRAN_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // Local control is given back only when the start-up was also set to take remote control. The
    // command's result is dropped, so a silent unit cannot make the shutdown fail.
    if (DRV_Flag(dev, I_REMOTE) && DRV_Flag(dev, D_LOCAL)) {
        DEV_SetProgress(0, DRV_Text(L"Setting local control"), progress);
        DOL_Command(dev, kActions[ACT_LOCAL], kIgnored);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// The table is allocated before the rows are filled in, and the operations are attached only after
// both allocations have succeeded. A failed creation therefore leaves the operations unset by this
// function.
int KRAN_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 140, 140, 500);
    if (!DRV_AllocParams(dev, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DRV_InitParams(dev, 0, kParams, I_REMOTE);
    // The family's keys where this unit has them; record 16 stays all zero.
    DRV_InitParams(dev, I_REMOTE, kDollarStartStopRows, 1);
    // Family rows 3 and 4 go to records 17 and 18, and row 6 below goes to record 19. Rows 1, 2
    // and 5 are not used by this unit.
    DRV_InitParams(dev, I_AZERO, kDollarStartStopRows + 3, 2);
    DRV_InitParams(dev, D_LOCAL, kDollarStartStopRows + 6, 1);
    // A nonzero answer means failure here, the reverse of DRV_AllocParams above.
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = KRAN_Info;
    ops.OpIdentify = KRAN_Identify;
    ops.OpInit = KRAN_Init;
    ops.OpDeinit = KRAN_Deinit;
    ops.OpAction = KRAN_Action;
    ops.OpRead = KRAN_Read;
    ops.OpWrite = KRAN_Write;
    ops.OpAutozero = KRAN_Autozero;
    ops.OpGetSignal = KRAN_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = KRAN_ParamPageProc;
    ops.OpStartStopPage = KRAN_StartStopPageProc;
    ops.OpPanel = KRAN_PanelProc;
#endif
    return 0;
}

// ---- Start-up/stop page ----------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// Each box is tied to the start-up key in its last column, so the records must exist before the
// page is shown.
const DollarBox kPageBoxes[] = {
    {15, L"Set remote control", 18, 33, 150, 20, I_REMOTE},
    {17, L"Autozero after [s]", 18, 55, 100, 20, I_AZERO},
    {19, L"Set local control", 272, 33, 150, 20, D_LOCAL},
};
const int kPageFollowers[] = {17};
// The counts 3 and 1 belong to the two arrays and must change with them. 15 and 17 are the ids of
// the remote and autozero boxes; KRAN_Init likewise runs the autozero only under remote control.
const DollarStartStopLayout kPage = {kPageBoxes, 3, 160, 160, 18, 120, 55, I_AZDELAY, 15, kPageFollowers, 1, 17};
// This page and the parameter page have separate slots, so having one open does not disturb the
// other's.
DRV_PageSlot g_pageDevice;

}  // namespace

INT_PTR KRAN_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_pageDevice, kPage);
}

#endif

// ---- Writable-parameters page ------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// Heat and Purge can be written too but are not listed on this page. The 7 passed in
// KRAN_ParamPageProc is the length of this list.
const int kPageRows[] = {SET_TEMP, SOUND, PURGE_TIME, POLARITY, FILTER, GAIN, AO_OFFSET};
DRV_PageSlot g_paramPage;

}  // namespace

INT_PTR KRAN_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 7, nullptr);
}

#endif

// ---- On-line panel -----------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The last two numbers match the controls below: six from position 0 on the left, three from 0 and
// three from 5 on the right. A control added there needs its group enlarged here.
const DollarPanelGroup kPanelGroups[] = {
    {L"Adjustable parameters", 0, 6},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 3},
    {L"Measure parameters", DUI_PANEL_RIGHT | 5, 3},
};
// Sound, Polarity and Gain have no control on the panel; they are set on the parameter page.
const DollarPanelControl kPanelControls[] = {
    {HEAT, 0},           {SET_TEMP, 1},        {PURGE, 2},
    {PURGE_TIME, 3},     {FILTER, 4},          {AO_OFFSET, 5},
    {STATUS, DUI_PANEL_RIGHT | 0},   {ERROR_CODE, DUI_PANEL_RIGHT | 1},   {CONTROL, DUI_PANEL_RIGHT | 2},
    {REF_INDEX, DUI_PANEL_RIGHT | 5}, {ACTUAL_TEMP, DUI_PANEL_RIGHT | 6}, {PURGE_ELAPSED, DUI_PANEL_RIGHT | 7},
};
// STATUS stands in the list twice, so one pass covers it more often than the other records.
// REF_INDEX is absent because kPanel names it separately.
const int kPoll[] = {STATUS, -1, HEAT, -1, SET_TEMP, ERROR_CODE, ACTUAL_TEMP, -1, PURGE, -1, STATUS,
                     -1, PURGE_TIME, -1, PURGE_ELAPSED, -1, FILTER, -1, CONTROL, -1, AO_OFFSET};

// The status word's texts: purge 2, autozero 4, heating 8, error 128.
struct StatusTexts {
    // The status word itself is the index, so the size is the highest listed value, 140, plus one.
    // Words without a text stay null.
    const wchar_t* texts[141] = {};
    StatusTexts() {
        texts[0] = L"Ready";
        texts[2] = L"Purge";
        texts[4] = L"Autozero";
        texts[8] = L"Heating";
        // Combined states are sums: 2 + 8 = 10 for purge with heating, 4 + 8 = 12 for autozero
        // with heating.
        texts[10] = L"Purge+heating";
        texts[12] = L"Autozero+heating";
        // These are 128 added to each of the six states above, 0, 2, 4, 8, 10 and 12, so an error
        // hides whatever else is running.
        for (int error : {128, 130, 132, 136, 138, 140}) texts[error] = L"Error condition";
    }
};
const StatusTexts kStatusTexts;
// The control record's value, 0 or 1, picks the text.
const wchar_t* const kControlTexts[] = {L"Keyboard", L"RS232"};
const DollarPanelText kPanelTexts[] = {{STATUS, kStatusTexts.texts, 141}, {CONTROL, kControlTexts, 2}};

// The literal counts 3, 12, 21 and 2 are the lengths of the arrays they follow and are not checked
// by the compiler. Passing KRAN_Read lets the panel fill records through the same queries as any
// other read.
const DollarPanelLayout kPanel = {kPanelGroups, 3, kPanelControls, 12, 8, kPoll, 21, REF_INDEX, kPanelTexts, 2,
                                  KRAN_Read};

}  // namespace

INT_PTR KRAN_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_Panel(panel, message, wParam, lParam, kPanel);
}

#endif
