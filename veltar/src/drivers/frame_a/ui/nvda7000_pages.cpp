// The NVDA7000's settings pages and on-line panel: the model's wavelength limits on the tables and its lamps on both
// pages, the controls the fan mode and the output configuration leave in
// use, the panel's lamp buttons, its polling schedule over the records the
// receive thread writes, the channels with their module codes, the
// subscription kept current from the panel's timer, and the scan, info and
// log windows the panel keeps hidden beside itself.
#include "drivers/frame_a/nvda7000.h"

#include <cstdint>

#include "drivers/frame_a/module_reports.h"
#include "foundation/bytes.h"
#include "foundation/str_buf.h"

#if VELTAR_DRIVER_PAGES

#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/ui/blog_windows.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Runs the NVDA7000's parameters page, start/stop page and on-line panel. On the pages, the model,
// fan mode and output lists send messages that narrow ranges and grey controls, and the model's
// lamp limits travel on to the start/stop page through the window handle in NvdaState. The panel's
// timer runs Tick, which shows the records in turn and posts reads; DUIM_UPDATECONTROL brings
// status and channels to ShowStatus and ShowChannel. NvdaPanelRecord, made at WM_INITDIALOG, keeps
// the three extra windows until WM_DESTROY. Messages not fully handled here go on to the common
// DUI procedures.
constexpr int kSoundChecks = 5100;

// The guard of the page and panel procedures: without the driver's state they leave the work to
// the common procedures.
bool HasTables(DeviceContext* dev) { return NVDA_State(dev) != nullptr; }

// A list without a selection answers CB_ERR, which is -1. The callers compare with exact indexes,
// so it matches none of their choices.
LRESULT Selection(HWND page, int id) { return SendMessageW(GetDlgItem(page, id), CB_GETCURSEL, 0, 0); }

// The list is filled from the record, so a changed maximum must be stored in the record before the
// call.
void Refill(HWND page, DeviceContext* dev, int index) {
    if (HWND list = GetDlgItem(page, index)) DUI_FillListCombo(list, &dev->params[index]);
}

// The highest "Lamps" index of a model; an index past the models has the
// deuterium lamp only.
uint32_t LampsMaxOf(LRESULT model) { return model == 0 || model == 1 ? NVDA_ModelOf(static_cast<uint32_t>(model)).lampsMax : 1; }

// ---- Parameters page -------------------------------------------------------------------------

// One parameters page is open at a time.
DRV_PageSlot g_paramPage;
// A slot of its own lets this page be open beside the parameters page, as ApplyModel needs when it
// passes the lamp limits on.
DRV_PageSlot g_startStopPage;

// Carries the selected model's limits to the tables, the lamp records, the preset list and the
// start/stop page. It reads the list's selection, not the stored parameter, so an unsaved choice
// takes effect at once.
void ApplyModel(HWND page, DeviceContext* dev) {
    const LRESULT m = Selection(page, NVDA_MODEL);
    // Both limits stay 0 when the selection is neither of the two models.
    double lo = 0, hi = 0;
    if (m == 0 || m == 1) {
        const NvdaModel& model = NVDA_ModelOf(static_cast<uint32_t>(m));
        lo = model.lowest;
        hi = model.highest;
    }
    // Only the wavelength columns get the model's limits; the other columns of both tables are
    // left as they were.
    for (int c : {0, 2}) DUI_SetTableColumnRange(page, NVDA_WL_TABLE, c, lo, hi);
    for (int c : {0, 1, 3}) DUI_SetTableColumnRange(page, NVDA_SPEC_TABLE, c, lo, hi);
    const bool both = LampsMaxOf(m) >= 2;
    // The lamp values run Off, D2, W, D2+W, as on the panel's buttons: a maximum of 3 admits all
    // four, a maximum of 1 only the first two.
    dev->params[NVDA_LAMPS].max.u = both ? 3 : 1;
    dev->params[NVDA_LAMP_PRESET].max.u = both ? 2 : 0;
    // Only the preset list is refilled, because this page has no control for NVDA_LAMPS.
    Refill(page, dev, NVDA_LAMP_PRESET);
    const NvdaState* s = NVDA_State(dev);
    // The handle is null while that page is not open. A selection of -1 survives the trip through
    // WPARAM, as the receiver casts it back to LRESULT before looking up the model.
    if (s && s->startStopPageWnd) SendMessageW(s->startStopPageWnd, NVDA_PAGE_LAMPLIMITS, static_cast<WPARAM>(m), 0);
}

// Modes 1, 2 and 3 free one control each: voltage, speed and temperature. Mode 0 or no selection
// greys all three.
void ApplyFanMode(HWND page) {
    const LRESULT f = Selection(page, NVDA_FAN_MODE);
    EnableWindow(GetDlgItem(page, NVDA_FANS_VOLTAGE), f == 1);
    EnableWindow(GetDlgItem(page, NVDA_FANS_SPEED), f == 2);
    EnableWindow(GetDlgItem(page, NVDA_ILLUM_TEMP), f == 3);
}

// Configuration 1 frees the digital output, 2 the first threshold, 3 the second, and 4 and 5 both
// thresholds. Any other selection greys all three controls.
void ApplyDout(HWND page) {
    const LRESULT d = Selection(page, NVDA_CFG_DOUT);
    EnableWindow(GetDlgItem(page, NVDA_DIG_OUT), d == 1);
    EnableWindow(GetDlgItem(page, NVDA_THRESHOLD1), d == 2 || d == 4 || d == 5);
    EnableWindow(GetDlgItem(page, NVDA_THRESHOLD2), d == 3 || d == 4 || d == 5);
}

// Column | width << 24 and row | height << 24 of the page grid.
constexpr uint32_t Span(uint32_t at, uint32_t cells) { return at | cells << 24; }

void BuildParamPage(HWND page, DeviceContext* dev) {
    struct Group {
        const wchar_t* caption;
        int column, row, columns, rows, id;
    };
    // The fields are column, row, columns, rows, id: the channel group starts at column 0, row 6
    // and covers 2 columns and 9 rows.
    static const Group kGroups[] = {
        {L"General parameters", 0, 0, 2, 4, 4000},       {L"Channel parameters", 0, 6, 2, 9, 4006},
        {L"Spectrum parameters", 0, 17, 2, 4, 4017},     {L"Lamp parameters", 2, 0, 1, 4, 4050},
        {L"Analog output parameters", 2, 6, 1, 4, 4056}, {L"Fan parameters", 2, 12, 1, 4, 4062},
        {L"Other parameters", 2, 18, 1, 3, 4068},        {L"I/O parameters", 3, 0, 1, 10, 4075},
        {L"Display parameters", 3, 12, 1, 4, 4087},      {L"Sound parameters", 3, 18, 1, 2, 4093}};
    for (const Group& g : kGroups) DUI_CreateGroupBox(page, DRV_Text(g.caption), g.column, g.row, g.columns, g.rows, g.id);
    struct Control {
        int index;
        uint32_t column, row;
    };
    // A plain number stands for a single cell. Span(0, 2) with Span(7, 8) puts the wavelength
    // table at column 0, two columns wide, on rows 7 to 14. The places must stay within the group
    // boxes above, which are drawn separately.
    static const Control kControls[] = {
        {NVDA_MODEL, 0, 0},         {NVDA_SPEED_MODE, 0, 2},     {NVDA_TIME_CONSTANT, 0, 3},
        {NVDA_MATH1, 1, 0},         {NVDA_MATH2, 1, 1},          {NVDA_NEG_RANGE, 1, 3},
        {NVDA_CHAN_RATE, 0, 6},     {NVDA_WL_TABLE, Span(0, 2), Span(7, 8)},
        {NVDA_SPEC_RATE, 0, 17},    {NVDA_SPEC_TYPE, 1, 17},     {NVDA_SPEC_TABLE, Span(0, 2), Span(18, 3)},
        {NVDA_LAMP_TURN_ON, 2, 0},  {NVDA_LAMP_PRESET, 2, 1},    {NVDA_PREHEAT, 2, 2},
        {NVDA_LAMP_START_ZERO, 2, 3}, {NVDA_AO_TABLE, 2, Span(6, 4)}, {NVDA_FAN_MODE, 2, 12},
        {NVDA_FANS_VOLTAGE, 2, 13}, {NVDA_FANS_SPEED, 2, 14},    {NVDA_ILLUM_TEMP, 2, 15},
        {NVDA_KEYLOCK, 2, 18},      {NVDA_LEAKAGE, 2, 19},       {NVDA_RECORD_FORMAT, 2, 20},
        {NVDA_CFG_DOUT, 3, 0},      {NVDA_DIG_OUT, 3, 1},        {NVDA_COMPARED, 3, 2},
        {NVDA_THRESHOLD1, 3, 3},    {NVDA_THRESHOLD2, 3, 4},     {NVDA_CFG_AIN, 3, 5},
        {28, 3, 6},                 {29, 3, 7},                  {NVDA_ACT_DIN1, 3, 8},
        {NVDA_ACT_DIN2, 3, 9},      {NVDA_CHANNEL_SEL, 3, 12},   {NVDA_BRIGHTNESS, 3, 13},
        {NVDA_ABS_UNITS, 3, 14},    {NVDA_ABS_PRECISION, 3, 15}};
    for (const Control& c : kControls) DUI_CreateParamControl(page, c.index, dev, 0, nullptr, c.column, c.row);
    // The analog outputs' offset: -0.1 V to 0.5 V.
    DUI_SetTableColumnRange(page, NVDA_AO_TABLE, 2, -0.1, 0.5);
    // The same base id goes to DUI_ShowBitChecks and DUI_ReadBitChecks in the page procedure; if
    // they differed, the checks would not be found again.
    DUI_CreateBitChecks(page, NVDA_SOUND, dev, kSoundChecks, 2, 3, 18);
    // The button takes its caption from the record's label and sits below the sound group, which
    // ends at row 19.
    DUI_CreateParamControl(page, NVDA_USER_SPEC, dev, DUC_BUTTON, dev->params[NVDA_USER_SPEC].label, 3, 21);
}

// ---- Info and log windows ----------------------------------------------------------------------

const int32_t kReportParams[] = {0,  1,  3,  4,  5,  8,  9,  10, 6,  41, 13, 14, 11, 12, 15, 16, 18, 19,
                                 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 35, 36, 37, 48,
                                 53, 54, 49, 50, 55, 56, 43, 44, 59, 60, 85, 86, 87, 88, 89, 91, 93, 90,
                                 92, -1};

// This and the small functions after it, down to CompStatus, give the driver's own calls the
// signatures that BLOG_Driver asks for.
void LogRow(DeviceContext* dev, StrBufW* out, int column, uint32_t value, const void* entry) {
    NVDA_LogRowProc(dev, out, column, value, entry);
}
// The log window does not go by this job's return value but by LogStatus, which reads logResult
// from the state.
int ReadLogJob(DeviceContext* dev, uint32_t clear) { return NVDA_ReadLog(dev, static_cast<int>(clear)); }
int ReadCompJob(DeviceContext* dev, uint32_t clear) { return NVDA_ReadCompLog(dev, static_cast<int>(clear)); }
ItemList* LogList(DeviceContext* dev) {
    NvdaState* s = NVDA_State(dev);
    return s ? s->log : nullptr;
}
ItemList* CompList(DeviceContext* dev) {
    NvdaState* s = NVDA_State(dev);
    return s ? s->compLog : nullptr;
}
// Without a state the answer is 1, not 0: zero means that more may follow and would keep the log
// window posting steps.
uint32_t LogStatus(DeviceContext* dev) {
    const NvdaState* s = NVDA_State(dev);
    return s ? static_cast<uint32_t>(s->logResult) : 1;
}
// As with LogStatus, the 1 for a missing state makes the window go idle after the step.
uint32_t CompStatus(DeviceContext* dev) {
    const NvdaState* s = NVDA_State(dev);
    return s ? static_cast<uint32_t>(s->compLogResult) : 1;
}

// The initialisers go by position and must follow the order of BLOG_Driver's fields. The closing
// true picks the first generation's report layouts, for which writeLogs is not consulted and may
// stay null. An open log window keeps a pointer to this table, so it has static lifetime.
const BLOG_Driver kWindows = {kReportParams,     L"NVDA7000_info.rtf", L"NVDA7000_info",    L"NVDA7000_log.rtf",
                              L"NVDA7000_log",    DLA_LOGOPT_EVENTBITS, LogRow,            ReadLogJob,
                              ReadCompJob,        L"NVDA7000_readlog",  L"NVDA7000_readcmp", LogList,
                              CompList,           LogStatus,           CompStatus,         true};

// ---- Panel -------------------------------------------------------------------------------------

NvdaPanelRecord* RecordOf(HWND panel) {
    // Null before WM_INITDIALOG has stored the record and again once WM_DESTROY has cleared it.
    return reinterpret_cast<NvdaPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

const uint32_t* Bits(DeviceContext* dev, int index) { return BLOG_Bits(dev, index); }

// Goes through the panel's own procedure by message, so the status and channel indexes end in
// ShowStatus and ShowChannel while the others reach the common procedure.
void Update(HWND panel, DeviceContext* dev, int index) {
    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                 static_cast<LPARAM>(DRV_PeekStatus(&dev->params[index])));
}

// Called for the same controls tick after tick, so an unchanged text is not set again and the
// control does not flicker.
void SetTextWhenDiffers(HWND c, const wchar_t* text) {
    if (c && UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
}

// One update of NVDA_STATUS brings a whole group up to date: state name, lamps, error and warning
// bits, inputs, digital output and subscription. None of the indexes sent on from here is
// NVDA_STATUS itself, so the messages do not loop back.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t status) {
    SetTextWhenDiffers(GetDlgItem(panel, NVDA_STATUS),
                       NVDA_StateName(static_cast<int>(DRV_PeekWord(&dev->params[NVDA_STATUS]))));
    Update(panel, dev, NVDA_LAMPS);
    Update(panel, dev, NVDA_D2_LAMP);
    Update(panel, dev, NVDA_W_LAMP);
    // Only the numbers of the set bits are shown here; the "Decode errors" and "Decode warnings"
    // buttons give their texts. Both cells take the status passed in for NVDA_STATUS, not one of
    // their own.
    for (int i : {NVDA_ERRORS, NVDA_WARNINGS}) {
        HWND c = GetDlgItem(panel, i);
        if (!c) continue;
        DUI_SetControlStatus(c, status);
        wchar_t text[64] = {};
        DLA_FormatBitNumbers(Bits(dev, i), text, 5);
        SetTextWhenDiffers(c, text);
    }
    Update(panel, dev, NVDA_DIG_IN);
    Update(panel, dev, NVDA_ANALOG_IN);
    Update(panel, dev, NVDA_DIG_OUT);
    Update(panel, dev, NVDA_SUBS);
}

// A channel's absorbance (A to H in the display unit, the math channels as
// they are) with the module's code of its last value, when there is one.
void ShowChannel(HWND panel, DeviceContext* dev, int index, uint32_t status) {
    HWND c = GetDlgItem(panel, index);
    if (!c) return;
    DUI_SetControlStatus(c, status);
    const ParamRecord& rec = dev->params[index];
    double v = DRV_PeekValue(&rec);
    int decimals = static_cast<int>(DPF_GETDECIMALS(rec.flags));
    // Value and decimals are local copies, so the conversion to the display unit leaves the record
    // as it was received. The math channels, from NVDA_MATH_M1 on, skip it.
    if (index < NVDA_MATH_M1) {
        DEV_ScaleToDisplay(&rec, &v);
        DEV_AdjustDecimals(&rec, &decimals);
    }
    wchar_t number[64] = {}, text[96] = {};
    PLT_swprintf(number, 64, L"%.*f", decimals, v);
    const NvdaState* s = NVDA_State(dev);
    // The caller admits only NVDA_ABS_A to NVDA_MATH_M2, so the difference starts at 0 for channel
    // A. A call with a lower index would read before the array.
    const uint32_t code = s ? ADET_Get(s->chanCodes[index - NVDA_ABS_A]) : 0;
    // A value of 1.25 with two decimals and code 0x12 is shown as "1.25 (0x12)"; with code 0 it is
    // just "1.25".
    if (code) PLT_swprintf(text, 96, L"%s (0x%X)", number, code);
    else PLT_swprintf(text, 96, L"%s", number);
    SetTextWhenDiffers(c, text);
}

// Spreads the panel's work over a cycle of three ticks: channel values at 0, wavelengths and math
// settings at 1, lamp lives and rates at 2. The status group and the packet and frequency counters
// are updated on each tick.
void Tick(HWND panel, DeviceContext* dev, const NvdaPanelRecord* rec) {
    // Not tested for null here, because the panel procedure calls Tick only after HasTables has
    // succeeded.
    NvdaState* s = NVDA_State(dev);
    const int t = dev->panelTicks;
    // Bits 16 to 23 of the subscription echo tell whether channels are streamed: 0x00080000 gives
    // 8 and no read is posted, while 0 there has the table read from the device.
    if (t % 3 == 1) {
        // Without channels in the stream the wavelengths come from the table.
        if (((ADET_Get(s->subsEcho) >> 16) & 0xFFu) == 0)
            DEV_PostRead(dev, NVDA_Read, NVDA_WL_TABLE, nullptr, 0);
        // Relies on the eight wavelength records having consecutive indexes.
        for (int i = NVDA_WAVELENGTH_A; i < NVDA_WAVELENGTH_A + 8; ++i) Update(panel, dev, i);
        Update(panel, dev, NVDA_MATH1);
        Update(panel, dev, NVDA_MATH2);
    } else if (t % 3 == 2) {
        for (int i : {NVDA_D2_LIFE, NVDA_W_LIFE, NVDA_CHAN_RATE, NVDA_TIME_CONSTANT}) Update(panel, dev, i);
        // True at ticks 2, 17, 32 and so on, thus once in 15 ticks. All of them leave remainder 2
        // on division by 3, so this branch catches each one.
        if (t % 15 == 2) DEV_PostRead(dev, NVDA_Read, NVDA_ETHERNET_INFO, nullptr, 0);
        // Once in 6 ticks, at 2, 8, 14 and so on, and only for a visible window; the window then
        // checks its "Auto refresh" button before it rebuilds the report.
        if (t % 6 == 2 && rec->info && IsWindowVisible(rec->info)) SendMessageW(rec->info, LOGW_TICK, 0, 0);
    } else {
        for (int i = NVDA_ABS_A; i <= NVDA_MATH_M2; ++i) Update(panel, dev, i);
    }
    for (int i : {NVDA_STATUS, NVDA_PACKETS, NVDA_LOST, NVDA_SYNC, NVDA_FREQ_ST, NVDA_FREQ_CH, NVDA_FREQ_SP})
        Update(panel, dev, i);
    // Checked once per tick, whichever part of the cycle has run.
    NVDA_SubscriptionPolicy(dev);
    ++dev->panelTicks;
}

// The window is tied to the device's notify window and not to the panel, so it does not vanish
// with the panel and has to be destroyed in WM_DESTROY. The style has no WS_VISIBLE; the panel's
// buttons bring the window up.
HWND MakeWindow(DeviceContext* dev, const wchar_t* caption, int cx, int cy, DLGPROC proc) {
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX;
    return UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, style, DRV_Text(caption), 100, 25, cx, cy, proc,
                                    reinterpret_cast<LPARAM>(dev));
}

// Needs the driver's state, which the caller has checked. Rows are given as plain numbers, so a
// control added in the middle means moving the ones below it and resizing its group.
void BuildPanel(HWND panel, DeviceContext* dev, NvdaPanelRecord* rec) {
    const NvdaState* s = NVDA_State(dev);
    DUI_CreatePanelGroup(panel, 0, DRV_Text(L"Lamps buttons"), 0, 2);
    // The order is fixed: position k is both the offset of the button's id and the value written
    // to NVDA_LAMPS when it is pressed.
    static const wchar_t* const kLamps[4] = {L"Off", L"D2", L"W", L"D2+W"};
    // The tungsten lamp's buttons only where it is installed.
    const int lamps = s->limits[60] ? 4 : 2;
    for (int k = 0; k < lamps; ++k)
        DUI_CreatePanelButton(panel, NVDA_BTN_LAMPS + k, DRV_Text(kLamps[k]), k, 4, DUI_PANEL_EXTRA(1), 0);
    // Thirteen rows from row 4 end at row 16: three settings on 4 to 6, the eight wavelengths on 7
    // to 14 and the math channels on 15 and 16.
    DUI_CreatePanelGroup(panel, 0, DRV_Text(L"Adjustable parameters"), 4, 13);
    const int left[] = {NVDA_CHAN_RATE, NVDA_TIME_CONSTANT, NVDA_DIG_OUT};
    for (uint32_t i = 0; i < 3; ++i) DUI_CreatePanelControl(panel, left[i], dev, 4 + i);
    for (uint32_t i = 0; i < 8; ++i) DUI_CreatePanelControl(panel, NVDA_WAVELENGTH_A + static_cast<int>(i), dev, 7 + i);
    DUI_CreatePanelControl(panel, NVDA_MATH1, dev, 15);
    DUI_CreatePanelControl(panel, NVDA_MATH2, dev, 16);
    DUI_CreateOperationBox(panel, dev, 19);
    for (uint32_t i = 0; i < 3; ++i) DUI_CreatePanelControl(panel, NVDA_FREQ_ST + static_cast<int>(i), dev, 21 + i);
    // Twenty-four rows, 0 to 23: the status block with warnings and errors on 0 to 6, the ten
    // channels on 7 to 16, and the inputs and counters on 18 to 23. Row 17 stays empty.
    DUI_CreatePanelGroup(panel, 0, DRV_Text(L"Measure parameters"), DUI_PANEL_RIGHT, 24);
    // Takes five records that follow each other from NVDA_STATUS, so their indexes must stay
    // consecutive; the same holds for the channels from NVDA_ABS_A.
    for (uint32_t i = 0; i < 5; ++i) DUI_CreatePanelControl(panel, NVDA_STATUS + static_cast<int>(i), dev, DUI_PANEL_RIGHT | i);
    DUI_CreatePanelControl(panel, NVDA_WARNINGS, dev, DUI_PANEL_RIGHT | 5);
    DUI_CreatePanelControl(panel, NVDA_ERRORS, dev, DUI_PANEL_RIGHT | 6);
    for (uint32_t i = 0; i < 10; ++i)
        DUI_CreatePanelControl(panel, NVDA_ABS_A + static_cast<int>(i), dev, DUI_PANEL_RIGHT | (7 + i));
    const int right[][2] = {{NVDA_DIG_IN, 18}, {NVDA_ANALOG_IN, 19}, {NVDA_PACKETS, 20},
                            {NVDA_LOST, 21},   {NVDA_SUBS, 22},      {NVDA_SYNC, 23}};
    for (const auto& r : right) DUI_CreatePanelControl(panel, r[0], dev, DUI_PANEL_RIGHT | static_cast<uint32_t>(r[1]));
    DUI_CreatePanelGroup(panel, 0, DRV_Text(L"Advance buttons"), DUI_PANEL_FULL | 26, 2);
    DUI_CreatePanelButton(panel, NVDA_BTN_SCAN, DRV_Text(L"Scan..."), 0, 3, DUI_PANEL_FULL | 26, 0);
    DUI_CreatePanelButton(panel, NVDA_BTN_INFO, DRV_Text(L"Info..."), 1, 3, DUI_PANEL_FULL | 26, 0);
    DUI_CreatePanelButton(panel, NVDA_BTN_LOG, DRV_Text(L"Log..."), 2, 3, DUI_PANEL_FULL | 26, 0);
    DUI_CreatePanelButton(panel, NVDA_BTN_ERRORS, DRV_Text(L"Decode errors"), 0, 3, DUI_PANEL_FULL | 27, 0);
    DUI_CreatePanelButton(panel, NVDA_BTN_WARNINGS, DRV_Text(L"Decode warnings"), 1, 3, DUI_PANEL_FULL | 27, 0);
    DUI_CreatePanelButton(panel, NVDA_BTN_STOPSOUND, DRV_Text(L"Stop error sound"), 2, 3, DUI_PANEL_FULL | 27, 0);
    // A handle may come back null, so the code using these three tests them first. The info window
    // builds its first report while it is being created.
    rec->info = MakeWindow(dev, L"Info dialog", 300, 350, NVDA_InfoWindowProc);
    rec->scan = MakeWindow(dev, L"Scan dialog", 430, 300, NVDA_ScanWindowProc);
    rec->log = MakeWindow(dev, L"Log dialog", 470, 350, NVDA_LogWindowProc);
}

// NVDA_BTN_LOG is not in the list, so "Log..." keeps the state the common procedure gave it.
void EnableAdvanced(HWND panel) {
    for (int id : {NVDA_BTN_INFO, NVDA_BTN_SCAN, NVDA_BTN_ERRORS, NVDA_BTN_WARNINGS, NVDA_BTN_STOPSOUND})
        EnableWindow(GetDlgItem(panel, id), TRUE);
}

}  // namespace

// Adds the driver's table to the shared procedure; the device itself arrives in lParam at
// WM_INITDIALOG.
INT_PTR NVDA_InfoWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return BLOG_InfoWindowProcFor(dialog, message, wParam, lParam, &kWindows);
}

INT_PTR NVDA_LogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return BLOG_LogWindowProcFor(dialog, message, wParam, lParam, &kWindows);
}

INT_PTR NVDA_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (!HasTables(dev)) return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    switch (message) {
        case WM_INITDIALOG: {
            // The controls are made before the common procedure sees the same message, so they
            // already exist when it runs.
            BuildParamPage(page, dev);
            const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
            // Both messages act on the lists' selections and therefore come last; the common
            // procedure's result is kept and returned after them.
            SendMessageW(page, NVDA_PAGE_MODEL, 0, 0);
            SendMessageW(page, NVDA_PAGE_FANMODE, 0, 0);
            return r;
        }
        case WM_COMMAND:
            // Only a change made in the lists arrives here. There is no return, so the common
            // procedure also gets the notification.
            if (HIWORD(wParam) == CBN_SELCHANGE) {
                if (LOWORD(wParam) == NVDA_MODEL) SendMessageW(page, NVDA_PAGE_MODEL, 0, 0);
                if (LOWORD(wParam) == NVDA_FAN_MODE) SendMessageW(page, NVDA_PAGE_FANMODE, 0, 0);
                if (LOWORD(wParam) == NVDA_CFG_DOUT) SendMessageW(page, NVDA_PAGE_DOUT, 0, 0);
            }
            if (LOWORD(wParam) == NVDA_USER_SPEC && HIWORD(wParam) == BN_CLICKED) {
                // A nonzero result counts as failure and is reported to the user.
                if (DLA_SetupUserSpec(page, dev))
                    DEV_MessageBox(page, DRV_Text(L"Communication error!"), DRV_Text(L"Error"), L"NVDA7000_uspec",
                                   MB_OK | MB_ICONERROR);
                return TRUE;
            }
            break;
        // Only the sound bits are read here, as they are separate check boxes; the break lets the
        // common procedure read the remaining settings.
        case DUIM_READSETTINGS: DUI_ReadBitChecks(page, NVDA_SOUND, dev, kSoundChecks, nullptr); break;
        case DUIM_SETUPLEVEL: BLOG_LockModelAndSpec(page, NVDA_MODEL, NVDA_USER_SPEC, wParam); return TRUE;
        case DUIM_SHOWSETTINGS:
            // The order matters. The three lists are set first because the Apply functions read
            // their selections; the values follow, once ranges and refilled lists are in place,
            // since refilling a list afterwards could lose its selection.
            for (int i : {NVDA_MODEL, NVDA_FAN_MODE, NVDA_CFG_DOUT}) DUI_ShowParamValue(page, i, dev);
            ApplyModel(page, dev);
            ApplyFanMode(page);
            ApplyDout(page);
            DUI_ShowSettings(page, dev);
            DUI_ShowBitChecks(page, NVDA_SOUND, dev, kSoundChecks);
            // Gives the sender 1 as its result; the TRUE returned next only marks the message as
            // handled.
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
            return TRUE;
        case NVDA_PAGE_MODEL: ApplyModel(page, dev); return TRUE;
        case NVDA_PAGE_FANMODE: ApplyFanMode(page); return TRUE;
        case NVDA_PAGE_DOUT: ApplyDout(page); return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVDA_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    NvdaState* s = NVDA_State(dev);
    if (s) {
        switch (message) {
            case WM_INITDIALOG:
                // From here on ApplyModel can reach this page when the model changes on the other
                // one.
                s->startStopPageWnd = page;
                DUI_CreateGroupBox(page, DRV_Text(L"Start-up parameters"), 0, 0, 1, 1, 4000);
                DUI_CreateParamControl(page, NVDA_INITIAL_LAMPS, dev, 0, nullptr, 0, 0);
                DUI_CreateGroupBox(page, DRV_Text(L"Stop parameters"), 1, 0, 1, 1, 4025);
                DUI_CreateParamControl(page, NVDA_FINAL_LAMPS, dev, 0, nullptr, 1, 0);
                break;
            case NVDA_PAGE_LAMPLIMITS: {
                // Without the W lamp the highest index is 2, with it 4. That is one more than the
                // 1 and 3 ApplyModel allows for NVDA_LAMPS, so these two lists hold one extra
                // choice.
                const uint32_t max = LampsMaxOf(static_cast<LRESULT>(wParam)) < 2 ? 2 : 4;
                for (int i : {NVDA_INITIAL_LAMPS, NVDA_FINAL_LAMPS}) {
                    dev->params[i].max.u = max;
                    Refill(page, dev, i);
                }
                return TRUE;
            }
            case WM_DESTROY:
                // Cleared only if the handle is still this page's, so an older page being
                // destroyed does not wipe out the entry of a newer one.
                if (s->startStopPageWnd == page) s->startStopPageWnd = nullptr;
                break;
            default: break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVDA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    NvdaPanelRecord* rec = RecordOf(panel);
    DeviceContext* dev = rec ? rec->dev : nullptr;
    if (message == WM_INITDIALOG) {
        dev = reinterpret_cast<DeviceContext*>(lParam);
        // The record starts with the three window handles null, so a panel without driver state
        // has nothing to destroy by mistake.
        rec = new (std::nothrow) NvdaPanelRecord{dev, nullptr, nullptr, nullptr};
        if (!rec) {
            EndDialog(panel, -1);
            return TRUE;
        }
        // Stored before BuildPanel, so messages sent to the panel while its controls are being
        // made already find the record.
        SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rec));
        if (NvdaState* s = NVDA_State(dev)) {
            s->panelWnd = panel;
            BuildPanel(panel, dev, rec);
        }
        return DUI_PanelProc(panel, message, wParam, lParam, dev);
    }
    if (!rec || !HasTables(dev)) {
        // Without record or state a timer message has nothing to show and ends here.
        if (message == WM_TIMER) return TRUE;
        return DUI_PanelProc(panel, message, wParam, lParam, dev);
    }
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // The four lamp ids are consecutive, so the distance from the first is the value to
            // write: the fourth button gives 3, which is D2+W. The write is only queued, and its
            // outcome goes to the parent window as OCM_RESULT.
            if (id >= NVDA_BTN_LAMPS && id < NVDA_BTN_LAMPS + 4) {
                ParamValue v{};
                v.u = static_cast<uint32_t>(id - NVDA_BTN_LAMPS);
                DEV_PostWrite(dev, NVDA_Write, NVDA_LAMPS, &v, GetParent(panel), OCM_RESULT);
                return TRUE;
            }
            switch (id) {
                case NVDA_BTN_INFO:
                    // The report is renewed before the window appears; the scan and log windows
                    // come up with what they last showed.
                    if (rec->info) SendMessageW(rec->info, LOGW_REFRESH, 0, 0);
                    BLOG_ShowAsIs(rec->info);
                    return TRUE;
                case NVDA_BTN_SCAN: BLOG_ShowAsIs(rec->scan); return TRUE;
                case NVDA_BTN_LOG: BLOG_ShowAsIs(rec->log); return TRUE;
                case NVDA_BTN_ERRORS:
                    DLA_ShowBitTexts(panel, Bits(dev, NVDA_ERRORS), L"NVDA7000 - Errors", NVDA_ErrorText);
                    return TRUE;
                case NVDA_BTN_WARNINGS:
                    DLA_ShowBitTexts(panel, Bits(dev, NVDA_WARNINGS), L"NVDA7000 - Warnings", NVDA_WarningText);
                    return TRUE;
                case NVDA_BTN_STOPSOUND:
                    DEV_PostAction(dev, NVDA_Action, NVDA_ACT_STOPSOUND, GetParent(panel), OCM_RESULT);
                    return TRUE;
                default: break;
            }
            break;
        }
        case WM_TIMER: Tick(panel, dev, rec); return TRUE;
        case OCM_ENABLE: {
            // The common body goes first, since it may disable the whole panel; EnableAdvanced
            // then gives the advanced buttons back.
            const INT_PTR r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            EnableAdvanced(panel);
            return r;
        }
        // Status and channels have their own display here; for other indexes the break passes the
        // message to the common procedure.
        case DUIM_UPDATECONTROL: {
            const int i = static_cast<int>(wParam);
            const auto status = static_cast<uint32_t>(lParam);
            if (i == NVDA_STATUS) {
                ShowStatus(panel, dev, status);
                return TRUE;
            }
            if (i >= NVDA_ABS_A && i <= NVDA_MATH_M2) {
                ShowChannel(panel, dev, i, status);
                return TRUE;
            }
            break;
        }
        case WM_DESTROY:
            // These windows are not children of the panel, so Windows would not destroy them along
            // with it.
            for (HWND w : {rec->scan, rec->info, rec->log})
                if (w) DestroyWindow(w);
            // As on the start/stop page, the handle is cleared only while it still names this
            // panel.
            if (NvdaState* s = NVDA_State(dev); s && s->panelWnd == panel) s->panelWnd = nullptr;
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            delete rec;
            // dev was copied from the record at the top, so it can still be passed on after the
            // record is gone.
            return DUI_PanelProc(panel, message, wParam, lParam, dev);
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
