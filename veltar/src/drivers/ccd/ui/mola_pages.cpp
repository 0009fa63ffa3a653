// The MOLA family's pages and panel: which record goes where, what the
// chosen model leaves in use, the user's text exchanged with a detector that
// is not in use, and the panel that redisplays what the streams store and
// keeps them alive.
#include "drivers/ccd/ui/mola_pages.h"

#if VELTAR_DRIVER_PAGES

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <span>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_errors.h"
#include "drivers/ccd/mola_report.h"
#include "drivers/ccd/ui/mola_report_window.h"
#include "drivers/ccd/ui/mola_scan_window.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Records by their names in the family's table.
enum : int {
    // Each number is the record's position in dev->params and also the id of its control, so
    // renumbering breaks both. Some names stand for a run of four: kWavelength + 0 to 3 covers 2
    // to 5, kAbsorbance 35 to 38 and kIntensity 40 to 43.
    kModel = 0, kLamp = 1, kWavelength = 2, kBandWidth = 6, kTimeConstant = 7, kSampleRate = 8,
    kDigitalOutputs = 11, kActionDin1 = 12, kActionDin2 = 13, kDMultiplier = 14, kDFunction = 15,
    kDThreshold = 16, kAutozeroAtInjection = 17, kLampAtPowerOn = 18, kBrightness = 19, kChannelSelection = 20,
    kNumericStyle = 21, kNegativeRange = 22, kLeakageUse = 23, kRemoteKeylock = 24, kSound = 25,
    kConfigDin1 = 26, kConfigDin2 = 27, kConfigDout1 = 28, kConfigDout2 = 29, kThresholdS1 = 30,
    kThresholdS2 = 31, kDOffset = 32, kStatus = 33, kErrors = 34, kAbsorbance = 35, kIntensity = 40,
    kFlags = 50, kD2LifeTime = 53, kWLifeTime = 54, kDigitalInputs = 56, kLampCount = 57, kAoTable = 59,
    kBaseModel = 60, kScanRange = 61, kConfigSignal1 = 66, kConfigSignal2 = 67, kCompSlope = 68,
    kWorkingZone = 69, kDlChannels = 70, kRejectStrayLight = 73, kLampUse = 74, kDebugPeriod = 79,
    kUserText = 81, kLampId = 83, kDeviceTime = 84, kTotalPackets = 88, kLostPackets = 89, kFrequencySt = 90,
    kFrequencyCh = 91, kFrequencySp = 93, kSync = 95, kStreamWord = 97, kShutterRepeat = 120,
    kShutterDelay = 121, kShutterMovements = 122, kRecordFormat = 131, kRecordingAtRun = 132,
};
// Actions of the family's list.
enum : int { kActAutozero = 0, kActStopErrorSound = 3, kActResetDetector = 9, kActAcquireDarkness = 12 };

// Without the terminator; MOLA_EditUserSpec makes its buffer one character longer.
constexpr int kUserTextChars = 16;
constexpr wchar_t kNarrowTabClass[] = L"SysTabControl32";

const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

// To be tested before Word or any fixed index is used, since Word itself checks neither the device
// nor the table.
bool HasTable(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= MOLA_PARAM_COUNT; }
uint32_t Word(DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }

// An exact, case-sensitive comparison with the device's driver id, used to pick out the test
// drivers.
bool IsRow(DeviceContext* dev, const wchar_t* id) { return std::wcscmp(DEV_GetDriverId(dev), id) == 0; }

// A model index of the list is a diode-array model below 12.
bool IsDad(uint32_t model) { return model < 12; }

// ---- Start/stop page ---------------------------------------------------------------------

DRV_PageSlot g_startStopDevice;
DRV_PageSlot g_modelDevice;

// ---- Model page --------------------------------------------------------------------------

// Records the display, sound and drift-limiter settings hold.
constexpr int kDisplayRecords[] = {kNegativeRange, kRemoteKeylock, kChannelSelection, kBrightness, kNumericStyle,
                                   kCompSlope, kWorkingZone};
// Switched off together by ApplyModel for base models 4 and 5.
constexpr int kIoRecords[] = {kConfigDout1, kConfigDout2, kConfigDin1, kConfigDin2, kDigitalOutputs, kThresholdS1,
                              kThresholdS2, kLeakageUse, kAoTable, kRejectStrayLight, kLampUse};

// A record can own up to three windows: the control, its label and a second control. Missing ones
// are skipped, so this may be called for records that the chosen layout did not create.
void EnableRecord(HWND page, int index, bool on) {
    for (int id : {index, index + DUI_LABEL_ID, index + DUI_SECOND_ID})
        if (HWND c = GetDlgItem(page, id)) EnableWindow(c, on);
}

// CB_GETCURSEL gives -1 when nothing is selected, which the callers' range checks sort out.
LRESULT Selection(HWND page, int id) { return SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0); }

// Works from what the two combo boxes show, not from the stored records, so the page follows a
// choice before it is saved. Without a valid selection it keeps the defaults: everything on, 200
// to 400, one wavelength, scan range in use.
void ApplyModel(HWND page, DeviceContext* dev) {
    const LRESULT b = Selection(page, kBaseModel);
    const LRESULT m = Selection(page, kModel);
    bool display = true, io = true;
    uint32_t lower = 200;
    // Base model 4 keeps the display settings but loses the I/O ones, and 5 loses both. Models 2
    // and 3 start at 190 instead of 200.
    if (b >= 0 && b <= 5) {
        display = b < 5;
        io = b < 4;
        lower = b == 2 || b == 3 ? 190 : 200;
    }
    uint32_t upper = 400;
    int wavelengths = 1;
    bool scan = true;
    if (m >= 0 && m <= 15) {
        // One bit for each model index: 0xC0F0 covers 4 to 7, 14 and 15 (up to 600), 0x0F00 covers
        // 8 to 11 (up to 800), and the rest end at 400. Model 5 is bit 0x20, so it gets 600, two
        // wavelengths and the scan range; model 14 also gets 600 but no wavelength edits and no
        // scan range.
        const uint32_t bit = 1u << m;
        upper = (bit & 0xC0F0) ? 600 : (bit & 0x0F00) ? 800 : 400;
        // How many wavelength edits each model index leaves enabled. The zeros for 12 to 15
        // disable all four.
        static constexpr int kEdits[16] = {1, 2, 4, 4, 1, 2, 4, 4, 1, 2, 4, 4, 0, 0, 0, 0};
        wavelengths = kEdits[m];
        scan = IsDad(uint32_t(m));
    }
    ParamValue lo{}, hi{};
    lo.d = lower;
    hi.d = upper;
    for (int c = 0; c < 4; ++c) {
        // Limits are set on the disabled edits too, so each is ready when another model enables
        // it.
        if (HWND edit = GetDlgItem(page, kWavelength + c))
            DUI_SetupNumberEditEx(edit, &dev->params[kWavelength + c], &lo, &hi, nullptr);
        EnableRecord(page, kWavelength + c, c < wavelengths);
    }
    // The range record packs its two ends in one word, so the same limit goes in both halves: 200
    // becomes 0x00C800C8, and 400 becomes 0x01900190.
    const uint32_t minPair = lower | lower << 16, maxPair = upper | upper << 16;
    DUI_SetRangeLimits(page, dev, kScanRange, &minPair, &maxPair);
    EnableRecord(page, kScanRange, scan);
    for (int i : kDisplayRecords) EnableRecord(page, i, display);
    // Sound and the drift limiter channels also have separate check boxes with ids of their own,
    // which EnableRecord does not reach. They therefore need the second call and are kept out of
    // kDisplayRecords.
    EnableRecord(page, kSound, display);
    DUI_EnableBitChecks(page, kSound, dev, MOLA_PAGE_SOUND, display);
    DUI_EnableBitChecks(page, kDlChannels, dev, MOLA_PAGE_DL_CHANNELS, display);
    EnableRecord(page, kDlChannels, display);
    for (int i : kIoRecords) EnableRecord(page, i, io);
}

// The threshold is used by entry 6 of the function list only, the multiplier and offset by entry 9
// only. On the shutter layout these controls do not exist and the calls have no effect.
void ApplyDFunction(HWND page) {
    const LRESULT f = Selection(page, kDFunction);
    EnableRecord(page, kDThreshold, f == 6);
    EnableRecord(page, kDMultiplier, f == 9);
    EnableRecord(page, kDOffset, f == 9);
}

// A group box of the model page. The id is what ShowTab later uses to find it, so it must not
// clash with a record index used as a control id.
struct Group {
    int id;
    const wchar_t* title;
    int column, row, rows;
};
// Where a record's control goes in the normal layout. Column 2 also marks the record as belonging
// to the second tab of the narrow layout.
struct Place {
    int index;
    int column, row;
};

// The normal layout; the narrow one moves every row down by one and the
// third column to the second tab.
constexpr Group kGroups[] = {
    {5051, L"Model parameters", 0, 0, 2},  {5052, L"Basic parameters", 0, 4, 13},
    {5053, L"Sound parameters", 0, 19, 2}, {5054, L"Scan parameters", 1, 0, 3},
    {5057, L"Display parameters", 1, 11, 4}, {5058, L"I/O parameters", 2, 0, 9},
    {5059, L"Analog output parameters", 2, 11, 4},
};
// The analog output table and the user text button are left out, because BuildModelPage creates
// them with arguments of their own. ShowTab has to name them separately for the same reason.
constexpr Place kPlaces[] = {
    {kBaseModel, 0, 0},       {kModel, 0, 1},         {kSampleRate, 0, 4},          {kWavelength, 0, 5},
    {kWavelength + 1, 0, 6},  {kWavelength + 2, 0, 7}, {kWavelength + 3, 0, 8},     {kBandWidth, 0, 9},
    {kTimeConstant, 0, 10},   {kAutozeroAtInjection, 0, 11}, {kLampAtPowerOn, 0, 12}, {kNegativeRange, 0, 13},
    {kLeakageUse, 0, 14},     {kRejectStrayLight, 0, 15}, {kLampUse, 0, 16},        {kScanRange, 1, 0},
    {kRecordFormat, 1, 1},    {kRecordingAtRun, 1, 2}, {kRemoteKeylock, 1, 11},     {kChannelSelection, 1, 12},
    {kBrightness, 1, 13},     {kNumericStyle, 1, 14}, {kCompSlope, 1, 17},          {kWorkingZone, 1, 18},
    {kConfigDout1, 2, 0},     {kConfigDout2, 2, 1},   {kDigitalOutputs, 2, 2},      {kThresholdS1, 2, 3},
    {kThresholdS2, 2, 4},     {kConfigDin1, 2, 5},    {kConfigDin2, 2, 6},          {kActionDin1, 2, 7},
    {kActionDin2, 2, 8},      {kConfigSignal1, 2, 16}, {kConfigSignal2, 2, 17},     {kDebugPeriod, 2, 18},
};
// These two sets use the same rows of column 1, so a page gets only one of them, chosen by the
// driver id.
constexpr Place kMath[] = {{kDFunction, 1, 5}, {kDThreshold, 1, 6}, {kDMultiplier, 1, 7}, {kDOffset, 1, 8}};
constexpr Place kShutter[] = {{kShutterRepeat, 1, 5}, {kShutterDelay, 1, 6}};

// Turns normal positions into actual ones. On a narrow screen column 2, row 5 becomes column 0,
// row 6, which is the place of a first-column control as well; ShowTab keeps the two from showing
// together.
struct Layout {
    bool narrow;
    int Column(int c) const { return narrow && c == 2 ? 0 : c; }
    int Row(int r) const { return narrow ? r + 1 : r; }
};

// Builds boxes and controls first and applies the model, function and tab rules at the end, since
// those rules enable, limit or hide controls that must already exist.
void BuildModelPage(HWND page, DeviceContext* dev) {
    const Layout l{UTL_IsScreenNarrow(758) != 0};
    if (l.narrow) {
        HWND tab = CreateWindowExW(0, kNarrowTabClass, L"moladad_tab", WS_CHILD | WS_VISIBLE | TCS_BUTTONS, 10, 6,
                                   504, 20, page, reinterpret_cast<HMENU>(intptr_t(MOLA_PAGE_TAB)), nullptr, nullptr);
        // A window created this way starts with the system font, so the tab is given the GUI font
        // explicitly.
        SendMessageW(tab, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        for (unsigned k = 1; k <= 2; ++k) {
            wchar_t title[32];
            // The translated string is itself the format, so a translation has to keep both %u in
            // this order.
            PLT_snwprintf(title, 32, T(L"Page %u/%u"), k, 2u);
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = title;
            SendMessageW(tab, TCM_INSERTITEMW, k - 1, reinterpret_cast<LPARAM>(&item));
        }
    }
    for (const Group& g : kGroups)
        DUI_CreateGroupBox(page, T(g.title), l.Column(g.column), l.Row(g.row), 1, g.rows, g.id);
    const bool shutterRow = IsRow(dev, L"MOLASHTTEST");
    if (shutterRow) DUI_CreateGroupBox(page, T(L"Optional parameters"), 1, l.Row(5), 1, 4, 5055);
    else DUI_CreateGroupBox(page, T(L"Math parameters"), 1, l.Row(5), 1, 4, 5056);
    wchar_t title[160];
    PLT_snwprintf(title, 160, L"%.100s (Fw\u22651.36)", L"Drift limiter parameters");
    DUI_CreateGroupBox(page, title, 1, l.Row(17), 1, 3, 5060);
    for (const Place& p : kPlaces)
        DUI_CreateParamControl(page, p.index, dev, 0, nullptr, uint32_t(l.Column(p.column)), uint32_t(l.Row(p.row)));
    // Column 1 is never remapped by Layout, so only the row is adjusted for this set.
    const std::span<const Place> middle = shutterRow ? std::span<const Place>(kShutter) : std::span<const Place>(kMath);
    for (const Place& p : middle)
        DUI_CreateParamControl(page, p.index, dev, 0, nullptr, uint32_t(p.column), uint32_t(l.Row(p.row)));
    DUI_CreateBitChecks(page, kSound, dev, MOLA_PAGE_SOUND, 3, 0, l.Row(19));
    DUI_CreateBitChecks(page, kDlChannels, dev, MOLA_PAGE_DL_CHANNELS, 4, 1, l.Row(19));
    DUI_CreateParamControl(page, kAoTable, dev, 0, nullptr, uint32_t(l.Column(2)), uint32_t(l.Row(11)) | 4u << 24);
    DUI_SetTableColumnRange(page, kAoTable, 1, -100, 500);
    DUI_CreateParamControl(page, kUserText, dev, DUC_BUTTON, dev->params[kUserText].label, uint32_t(l.Column(2)),
                           uint32_t(l.Row(20)));
    // Sent to the page itself and handled in MOLA_ModelPageProc by ApplyModel and ApplyDFunction,
    // the same path as a change in the combo boxes.
    SendMessageW(page, MOLAPM_MODEL, 0, 0);
    SendMessageW(page, MOLAPM_DFUNC, 0, 0);
    if (l.narrow) SendMessageW(page, MOLAPM_TAB, 0, 0);
}

// The third column's records (and its groups) go on the second tab.
void ShowTab(HWND page, DeviceContext* dev, int tab) {
    // A control is visible when its tab is the chosen one, that is, when onFirst equals first.
    // With tab 1, first is false; kThresholdS1 lies in column 2, so onFirst is false too and it is
    // shown, while column 0 and 1 records are hidden.
    const bool first = tab == 0;
    auto show = [&](int index, bool onFirst) {
        DUI_ShowParamControl(page, index, dev, onFirst == first ? SW_SHOW : SW_HIDE);
    };
    for (const Place& p : kPlaces) show(p.index, p.column != 2);
    for (const Place& p : kMath) show(p.index, true);
    for (const Place& p : kShutter) show(p.index, true);
    show(kAoTable, false);
    show(kUserText, false);
    for (const Group& g : kGroups)
        if (HWND box = GetDlgItem(page, g.id)) ShowWindow(box, (g.column != 2) == first ? SW_SHOW : SW_HIDE);
    // The boxes that BuildModelPage creates outside kGroups, all in column 1. Either 5055 or 5056
    // is missing, hence the test for null.
    for (int id : {5055, 5056, 5060})
        if (HWND box = GetDlgItem(page, id)) ShowWindow(box, first ? SW_SHOW : SW_HIDE);
    for (int first_ : {MOLA_PAGE_SOUND, MOLA_PAGE_DL_CHANNELS})
        for (int k = 0; k < 5; ++k)
            if (HWND box = GetDlgItem(page, first_ + k)) ShowWindow(box, first ? SW_SHOW : SW_HIDE);
}

// Any error code gives the same message, including the refusal when the link is already open.
// Cancelling the dialog returns 0 and stays silent.
void UserTextButton(HWND page, DeviceContext* dev) {
    if (MOLA_EditUserSpec(page, dev))
        DEV_MessageBox(page, T(L"Communication error!"), TR_GetTextW(L"Error"), L"MOLADAD_uspec",
                       MB_OK | MB_ICONERROR);
}

// ---- On-line panel -------------------------------------------------------------------------

struct MolaPanelData {
    // Only WM_INITDIALOG brings the device in its lParam; later messages take it from here.
    DeviceContext* device;
    // Scratch text shared by the drawing and error functions. Each must hand its text on before
    // another one formats into it.
    wchar_t text[260];
    HWND reportWindow;
    // Stays null for models without a diode array, so users of the handle test it first.
    HWND scanWindow;
};

// Null before WM_INITDIALOG has stored the data and after WM_DESTROY has cleared it.
MolaPanelData* PanelOf(HWND panel) {
    return reinterpret_cast<MolaPanelData*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

const wchar_t* ErrorBitTip(uint32_t number) { return MOLA_ErrorBitText(number); }

// Shows a window that was created with the panel, leaving its place, size and stacking as they
// were. The null scan window is ignored.
void ShowWindowAsIs(HWND w) {
    if (w) SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
}

// Lays out the panel from the model and the board type. Rows are counted as controls are added,
// because channels and I/O lines vary; the measure, operation and button groups are placed from
// those counts.
void BuildPanel(HWND panel, MolaPanelData* data) {
    DeviceContext* dev = data->device;
    MolaPrivate* mp = MOLA_Private(dev);
    const uint32_t model = Word(dev, kModel);
    const int c = CCDD_ModelChannels(model);
    const bool dad = IsDad(model);
    const bool noIo = mp->qozBoard || mp->noIoBoard;
    // Must match the controls added below. A four-channel diode-array model with I/O has 4 + 3 = 7
    // rows: lamp, four wavelengths, time constant and digital outputs. Without I/O the last one
    // goes.
    int rows = (dad ? c + 3 : 3) - (noIo ? 1 : 0);
    DUI_CreatePanelGroup(panel, 0, T(L"Adjustable parameters"), 0, rows);
    uint32_t row = 0;
    DUI_CreatePanelControl(panel, kLamp, dev, row++);
    if (dad)
        for (int k = 0; k < c; ++k) DUI_CreatePanelControl(panel, kWavelength + k, dev, row++);
    DUI_CreatePanelControl(panel, kTimeConstant, dev, row++);
    if (!noIo) DUI_CreatePanelControl(panel, kDigitalOutputs, dev, row++);
    // The wavelengths get their own group two rows further down: with I/O three controls precede
    // it, so it starts at row 5, otherwise at row 4.
    if (!dad) {
        DUI_CreatePanelGroup(panel, 0, T(L"Wavelengths"), row + 2, c);
        for (int k = 0; k < c; ++k) DUI_CreatePanelControl(panel, kWavelength + k, dev, row + 2 + uint32_t(k));
    }
    const int statusRows = noIo ? 6 : 7;
    DUI_CreatePanelGroup(panel, 0, T(L"Status parameters"), DUI_PANEL_RIGHT, statusRows);
    int status[7] = {kStatus, kErrors, kD2LifeTime, kWLifeTime, kBandWidth, kDigitalInputs, kFlags};
    // Both replacement lists have six entries and both boards use six rows, so the old seventh
    // entry is not reached. The QOZ list wins if both flags are set, and the -1 in the other list
    // leaves its row empty.
    if (mp->qozBoard) {
        const int qoz[6] = {kStatus, kErrors, kD2LifeTime, kLampCount, kBandWidth, kFlags};
        std::memcpy(status, qoz, sizeof qoz);
    } else if (mp->noIoBoard) {
        const int plain[6] = {kStatus, kErrors, kD2LifeTime, kBandWidth, kFlags, -1};
        std::memcpy(status, plain, sizeof plain);
    }
    for (int k = 0; k < statusRows; ++k)
        if (status[k] >= 0) DUI_CreatePanelControl(panel, status[k], dev, DUI_PANEL_RIGHT | uint32_t(k));
    DUI_AddBitsTooltip(panel, kErrors, 1, ErrorBitTip);
    const bool shutterRow = IsRow(dev, L"MOLASHTTEST");
    // Two rows below the start of the last status line's successor: six status rows give 8, seven
    // give 9.
    const uint32_t measure = statusRows == 6 ? 8 : 9;
    DUI_CreatePanelGroup(panel, 0, T(L"Measure parameters"), DUI_PANEL_FULL | measure, c + (shutterRow ? 1 : 0));
    for (int k = 0; k < c; ++k) {
        DUI_CreatePanelControl(panel, kAbsorbance + k, dev, measure + uint32_t(k));
        DUI_CreatePanelControl(panel, kIntensity + k, dev, DUI_PANEL_RIGHT | (measure + uint32_t(k)));
    }
    // The first free row after the channels. With six status rows and four channels it is 12, or
    // 13 after the shutter counter, and the gap of two then puts the operation box at 14 or 15.
    uint32_t below = measure + uint32_t(c);
    if (shutterRow) DUI_CreatePanelControl(panel, kShutterMovements, dev, below++);
    below += 2;
    DUI_CreateOperationBox(panel, dev, below);
    DUI_CreatePanelGroup(panel, 0, T(L"Advanced buttons"), DUI_PANEL_RIGHT | below, 2);
    // On boards without I/O the scan button keeps to one row, because the darkness button takes
    // the place beneath it. Otherwise it spans an extra row and its text may wrap.
    const DWORD scanStyle = mp->noIoBoard ? 0 : BS_MULTILINE;
    DUI_CreatePanelButton(panel, MOLA_PANEL_SCAN, T(L"Scan..."), 0, 2,
                          DUI_PANEL_RIGHT | below | (mp->noIoBoard ? 0 : DUI_PANEL_EXTRA(1)), scanStyle);
    DUI_CreatePanelButton(panel, MOLA_PANEL_ERRORS, T(L"Decode errors"), 1, 2, DUI_PANEL_RIGHT | below, 0);
    if (mp->noIoBoard)
        DUI_CreatePanelButton(panel, MOLA_PANEL_DARKNESS, T(L"Darkness"), 0, 2, DUI_PANEL_RIGHT | (below + 1), 0);
    DUI_CreatePanelButton(panel, MOLA_PANEL_REPORT, T(L"Device report"), 1, 2, DUI_PANEL_RIGHT | (below + 1), 0);
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(panel, GWLP_HINSTANCE));
    // Created here and destroyed by the panel at WM_DESTROY. Other models get no scan window, and
    // OCM_ENABLE keeps their button disabled.
    if (dad) data->scanWindow = MOLA_CreateScanWindow(dev, instance);
    data->reportWindow = MOLA_CreateReportWindow(dev, instance);
}

// Shows what the record holds now without asking the detector. It goes through the panel's message
// so that Updated can apply its special drawing before the shared procedure is tried.
void Redisplay(HWND panel, DeviceContext* dev, int index) {
    SendMessageW(panel, DUIM_UPDATECONTROL, WPARAM(index), LPARAM(DRV_PeekStatus(&dev->params[index])));
}

// Posted without a window to notify.
void PostStreamWord(DeviceContext* dev, uint32_t word) {
    ParamValue v{};
    v.u = word;
    DEV_PostWrite(dev, MOLA_WriteParam, kStreamWord, &v, nullptr, 0);
}

// Two ways of working: a QOZ board is polled with posted reads, while for the others the records
// are redrawn in turn and the status stream is watched. The step counter is kept in the device.
void Tick(HWND panel, MolaPanelData* data) {
    DeviceContext* dev = data->device;
    MolaPrivate* mp = MOLA_Private(dev);
    const int k = dev->panelTicks;
    if (mp->qozBoard) {
        if (k % 2 == 0) Redisplay(panel, dev, kAbsorbance);
        // Indexed by the tick modulo 21, so it must keep 21 entries, with -1 for a tick without a
        // read. Status is read at 0, 7 and 14; tick 25 gives entry 4, the intensity.
        static constexpr int kSchedule[21] = {kStatus, -1, kLamp, -1, kIntensity, -1, kWavelength, kStatus, -1, -1, -1,
                                              kD2LifeTime, -1, kBandWidth, kStatus, -1, -1, -1, -1, -1, kTimeConstant};
        if (const int index = kSchedule[k % 21]; index >= 0)
            DEV_PostRead(dev, MOLA_ReadParam, index, panel, DUIM_UPDATECONTROL);
        for (int i : {kTotalPackets, kLostPackets, kSync, kFrequencySt, kFrequencyCh, kFrequencySp, kDigitalOutputs})
            Redisplay(panel, dev, i);
    } else {
        switch (k % 3) {
            case 1: Redisplay(panel, dev, kWavelength); break;
            case 2:
                for (int i : {kD2LifeTime, kWLifeTime, kTimeConstant, kBandWidth}) Redisplay(panel, dev, i);
                // Since 210 is a multiple of 3, these ticks always land in this case: 2, 212, 422
                // and so on. That makes one lamp id read in 210 ticks.
                if (IsRow(dev, L"MOLALAMPTEST") && k % 210 == 2)
                    DEV_PostRead(dev, MOLA_ReadParam, kLampId, panel, DUIM_UPDATECONTROL);
                // Ticks 2, 8, 14 and so on: every second pass through this case, and only while
                // the report can be seen.
                if (k % 6 == 2 && data->reportWindow && IsWindowVisible(data->reportWindow))
                    SendMessageW(data->reportWindow, DUIM_UPDATECONTROL, 0, 0);
                break;
            default:
                Redisplay(panel, dev, kAbsorbance);
                Redisplay(panel, dev, kIntensity);
                break;
        }
        for (int i : {kStatus, kTotalPackets, kLostPackets, kSync, kFrequencySt, kFrequencyCh, kFrequencySp})
            Redisplay(panel, dev, i);
        if (IsRow(dev, L"MOLASHTTEST")) Redisplay(panel, dev, kShutterMovements);
        // Keep the streams alive: silence for 2.5 s asks for the status
        // stream again; a running detector without absorbance asks for it.
        if (CLK_NowMs() - mp->statusTime > 2500) PostStreamWord(dev, 1);
        else if (((mp->statusWord >> 8) & 0xFF) == 0 && Word(dev, kStatus) == 2) PostStreamWord(dev, 0x201);
    }
    ++dev->panelTicks;
}

// The status is set even when the text is unchanged, because a value can become stale or valid
// again while reading the same.
void SetText(HWND control, uint32_t status, const wchar_t* text) {
    if (!control) return;
    DUI_SetControlStatus(control, status);
    if (UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// Draws all channels for a single update of kAbsorbance, each with its own record's status. It
// tries four ids and skips those the model did not create.
void ShowAbsorbances(HWND panel, MolaPanelData* data) {
    DeviceContext* dev = data->device;
    const uint32_t flags = MOLA_Private(dev)->absFlags;
    static const wchar_t* const kMarks[4] = {L"", L"OVF", L"UNF", L"BGN"};
    for (int k = 0; k < 4; ++k) {
        HWND c = GetDlgItem(panel, kAbsorbance + k);
        if (!c) continue;
        const ParamRecord& rec = dev->params[kAbsorbance + k];
        double v = DRV_PeekValue(&rec);
        DEV_ScaleToDisplay(&rec, &v);
        int decimals = int(DPF_GETDECIMALS(rec.flags));
        DEV_AdjustDecimals(&rec, &decimals);
        // Two bits for each channel, lowest channel first. Flags 0x09 give 1 for channel 0, shown
        // as OVF, and 2 for channel 1, shown as UNF; 0 adds nothing to the number.
        const uint32_t mark = (flags >> (2 * k)) & 3;
        PLT_snwprintf(data->text, 260, L"%.*f%s%s", decimals, v, mark ? L" " : L"", kMarks[mark]);
        SetText(c, DRV_PeekStatus(&rec), data->text);
    }
}

// A status update also refreshes what goes with it: lamp, errors, flags and, depending on the
// board, the lamp count or the digital lines. The lamp and the digital lines use their own
// record's status, not the one of the message.
void ShowStatus(HWND panel, MolaPanelData* data, uint32_t status) {
    DeviceContext* dev = data->device;
    MolaPrivate* mp = MOLA_Private(dev);
    SetText(GetDlgItem(panel, kStatus), status, MOLA_StateText(Word(dev, kStatus)));
    DUI_UpdatePanelControl(panel, kLamp, dev, DRV_PeekStatus(&dev->params[kLamp]));
    HWND errors = GetDlgItem(panel, kErrors);
    if (mp->qozBoard) {
        MOLA_ErrorWordCodes(mp->errorWord, data->text, 260, 5);
        SetText(errors, status, data->text);
        // The polled board's way of keeping absorbances coming: if the state is 2 and the last
        // sample is more than 1.5 s old, the stream is asked for again. It is checked at each
        // status redraw, not in Tick.
        if (Word(dev, kStatus) == 2 && CLK_NowMs() - mp->absSampleTime > 1500) PostStreamWord(dev, 0x201);
        Redisplay(panel, dev, kLampCount);
    } else {
        // The error set is eight bytes long. A missing or shorter blob is replaced by an all-zero
        // set, so nothing is read beyond its end.
        const auto* set = static_cast<const uint8_t*>(dev->params[kErrors].val.blob.data);
        static const uint8_t kNone[8] = {};
        MOLA_ErrorSetCodes(set && dev->params[kErrors].val.blob.len >= 8 ? set : kNone, data->text, 260, 5);
        SetText(errors, status, data->text);
        DUI_UpdatePanelControl(panel, kDigitalInputs, dev, DRV_PeekStatus(&dev->params[kDigitalInputs]));
        DUI_UpdatePanelControl(panel, kDigitalOutputs, dev, DRV_PeekStatus(&dev->params[kDigitalOutputs]));
    }
    Redisplay(panel, dev, kFlags);
}

// True means the control was drawn here; false sends the update on to the shared panel procedure.
// One message for kWavelength or kIntensity refreshes the whole run of four.
bool Updated(HWND panel, MolaPanelData* data, int index, uint32_t status) {
    DeviceContext* dev = data->device;
    switch (index) {
        case kWavelength:
        case kIntensity:
            for (int k = 0; k < 4; ++k) DUI_UpdatePanelControl(panel, index + k, dev, status);
            return true;
        case kDigitalOutputs: DUI_UpdatePanelControl(panel, index, dev, status); return true;
        case kAbsorbance: ShowAbsorbances(panel, data); return true;
        case kStatus: ShowStatus(panel, data, status); return true;
        case kFlags:
            PLT_snwprintf(data->text, 260, L"0x%04X", Word(dev, kFlags));
            SetText(GetDlgItem(panel, kFlags), status, data->text);
            return true;
        default: return false;
    }
}

// Shows the errors in words under a caption with the serial number. The QOZ board has a single
// error word, the others the eight-byte set; without a complete set no box appears.
void DecodeErrors(HWND panel, MolaPanelData* data) {
    DeviceContext* dev = data->device;
    MolaPrivate* mp = MOLA_Private(dev);
    PLT_snwprintf(data->text, 260, L"%s (SN %s)", T(L"Errors"), DEV_GetSerial(dev));
    if (mp->qozBoard) {
        MOLA_ShowErrorWord(panel, mp->errorWord, data->text, MOLA_ErrorCodeText);
        return;
    }
    const auto* set = static_cast<const uint8_t*>(dev->params[kErrors].val.blob.data);
    if (!set || dev->params[kErrors].val.blob.len < 8) return;
    // A highest error bit of 56 or more lies in the last eight of the 64. The action that stops
    // the error sound is then posted before the box is shown.
    if (MOLA_TopErrorBit(set) >= 56) DEV_PostAction(dev, MOLA_RunAction, kActStopErrorSound, nullptr, 0);
    MOLA_ShowErrorSet(panel, set, data->text, MOLA_ErrorBitText, nullptr);
}

// Both a record format and recording at run must be chosen. The same test decides about the scan
// command at the run's start and at its end.
bool Recording(DeviceContext* dev) { return Word(dev, kRecordFormat) != 0 && Word(dev, kRecordingAtRun) != 0; }

// Ends a recording left active before a new one may be asked for, then posts the optional detector
// reset, autozero and scan start in that order. The final device time read names no window for its
// answer.
void RunStarted(DeviceContext* dev) {
    MolaPrivate* mp = MOLA_Private(dev);
    MOLA_RecStopIfActive(dev);
    if (IsRow(dev, L"MOLALAMPTEST")) DEV_PostActionEx(dev, MOLA_RunAction, kActResetDetector, nullptr, 0, 2);
    if (Word(dev, kAutozeroAtInjection)) DEV_PostActionEx(dev, MOLA_RunAction, kActAutozero, nullptr, 0, 2);
    // Only values above 2 are cleared; 0 to 2 stay as they are.
    if (mp->shutterTestRunning > 2) mp->shutterTestRunning = 0;
    if (Recording(dev)) MOLA_PostScanCommand(dev, 1);
    DEV_PostRead(dev, MOLA_ReadParam, kDeviceTime, nullptr, 0);
}

// Handles the panel's four advanced buttons; other ids go to the shared procedure as an ordinary
// WM_COMMAND.
INT_PTR PanelCommand(HWND panel, MolaPanelData* data, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = data->device;
    switch (LOWORD(wParam)) {
        case MOLA_PANEL_SCAN: ShowWindowAsIs(data->scanWindow); return TRUE;
        case MOLA_PANEL_REPORT: ShowWindowAsIs(data->reportWindow); return TRUE;
        case MOLA_PANEL_ERRORS: DecodeErrors(panel, data); return TRUE;
        case MOLA_PANEL_DARKNESS:
            // The result is addressed to the panel's parent as OCM_RESULT, not to the panel.
            DEV_PostAction(dev, MOLA_RunAction, kActAcquireDarkness, GetParent(panel), OCM_RESULT);
            return TRUE;
        default: return DUI_PanelProc(panel, WM_COMMAND, wParam, lParam, dev);
    }
}

}  // namespace

INT_PTR MOLA_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopDevice, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (HasTable(dev)) {
            DUI_CreateGroupBox(page, T(L"Start-up parameters"), 0, 0, 1, 1, 4000);
            // Records 64 and 65 are given by number, as the enum above has no names for them. The
            // DUNOK-QOZ start/stop page goes through a QOZ procedure of its own.
            DUI_CreateParamControl(page, 64, dev, 0, nullptr, 0, 0);
            DUI_CreateGroupBox(page, T(L"Stop parameters"), 1, 0, 1, 1, 4025);
            DUI_CreateParamControl(page, 65, dev, 0, nullptr, 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// Without a complete table all messages go straight to the shared settings procedure. Otherwise a
// case that ends in break has done only its part and lets that procedure finish.
INT_PTR MOLA_ModelPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_modelDevice, page, message, lParam);
    if (HasTable(dev)) {
        switch (message) {
            case WM_INITDIALOG: {
                // The shared procedure runs before the controls are built, unlike on the
                // start/stop page, and its result is returned so that it does not see the message
                // twice.
                const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                BuildModelPage(page, dev);
                return r;
            }
            case MOLAPM_MODEL: ApplyModel(page, dev); return TRUE;
            case MOLAPM_DFUNC: ApplyDFunction(page); return TRUE;
            case MOLAPM_TAB: ShowTab(page, dev, int(wParam)); return TRUE;
            case WM_NOTIFY: {
                const auto* n = reinterpret_cast<const NMHDR*>(lParam);
                // The tab control's selection counts from 0, which is what ShowTab expects: 0 for
                // the first page, 1 for the second.
                if (n && n->idFrom == MOLA_PAGE_TAB && n->code == UINT(TCN_SELCHANGE)) {
                    SendMessageW(page, MOLAPM_TAB, WPARAM(SendMessageW(n->hwndFrom, TCM_GETCURSEL, 0, 0)), 0);
                    return TRUE;
                }
                break;
            }
            case WM_COMMAND:
                // The message still goes on to the shared procedure after the dependent controls
                // have been updated.
                if (HIWORD(wParam) == CBN_SELCHANGE) {
                    if (LOWORD(wParam) == kModel || LOWORD(wParam) == kBaseModel) SendMessageW(page, MOLAPM_MODEL, 0, 0);
                    if (LOWORD(wParam) == kDFunction) SendMessageW(page, MOLAPM_DFUNC, 0, 0);
                }
                // BN_CLICKED is 0, which menu commands carry as well; a non-null lParam shows that
                // a control sent it.
                if (LOWORD(wParam) == kUserText && HIWORD(wParam) == BN_CLICKED && lParam) {
                    UserTextButton(page, dev);
                    return TRUE;
                }
                break;
            case DUIM_READSETTINGS:
                // The check boxes are not ordinary record controls, so their bits are collected
                // here before the shared procedure reads the rest.
                DUI_ReadBitChecks(page, kSound, dev, MOLA_PAGE_SOUND, nullptr);
                DUI_ReadBitChecks(page, kDlChannels, dev, MOLA_PAGE_DL_CHANNELS, nullptr);
                break;
            case DUIM_SHOWSETTINGS:
                // The order matters: the values are put into the controls first, and the model and
                // function rules run last because they read the combo boxes' selections.
                for (int i : {kModel, kDFunction}) DUI_ShowParamValue(page, i, dev);
                DUI_ShowSettings(page, dev);
                DUI_ShowBitChecks(page, kSound, dev, MOLA_PAGE_SOUND);
                DUI_ShowBitChecks(page, kDlChannels, dev, MOLA_PAGE_DL_CHANNELS);
                ApplyModel(page, dev);
                ApplyDFunction(page);
                SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
                return TRUE;
            case DUIM_SETUPLEVEL:
                // A zero wParam locks the model and signal configuration. The user text has just a
                // button, so it is switched directly.
                for (int i : {kModel, kConfigSignal1, kConfigSignal2}) EnableRecord(page, i, wParam != 0);
                EnableWindow(GetDlgItem(page, kUserText), wParam != 0);
                return TRUE;
            case WM_CLOSE: return TRUE;
            default: break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// Opens the link itself, reads the text, lets the user edit it and writes it back on "Set".
// Returns 0 on success or cancel, otherwise an error code. It is modal and talks to the detector
// from the calling thread.
int MOLA_EditUserSpec(HWND page, DeviceContext* dev) {
    // Record 81 has to exist, so the table needs at least 82 entries.
    if (!dev || !dev->params || dev->paramCount <= kUserText) return ERROR_INVALID_HANDLE;
    // An open link is in use elsewhere, and this function would close it at the end, so it
    // refuses.
    if (COM_IsOpen(&dev->link) || !dev->ops.OpOpen || !dev->ops.OpIdentify || !dev->ops.OpClose)
        return ERROR_INVALID_HANDLE_STATE;
    // The communication page stores what it shows, so the link opens with
    // the settings on the screen.
    if (page) SendMessageW(GetParent(page), WM_USER + 115, 0, 0);
    // On failure there is nothing to close. After this line each path runs down to OpClose, so no
    // early return may be added in between.
    if (const int r = dev->ops.OpOpen(dev)) return r;
    int r = 0;
    if (!dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr)) {
        r = ERROR_FILE_NOT_FOUND;
    } else if ((r = MOLA_CmdTextRead(dev, "EXr", kUserText)) == 0) {
        // Zeroed and 17 characters long: wcsncpy copies at most 16 and adds no terminator when the
        // text fills them, so the last zero must stay.
        wchar_t text[kUserTextChars + 1] = {};
        if (const auto* stored = static_cast<const wchar_t*>(dev->params[kUserText].val.blob.data))
            std::wcsncpy(text, stored, kUserTextChars);
        const INT_PTR answer = UTL_DialogBoxTemplate(nullptr, page, 0, T(L"Setup user's specification"), 0, 0, 250, 106,
                                                     MOLA_UserSpecDlgProc, reinterpret_cast<LPARAM>(text));
        if (answer == 1) {
            // The setting is raised to 1 only around the write and put back to 0 even when the
            // write fails. The result kept is that of the write itself.
            MOLA_CmdMFwChecked(dev, 1, nullptr);
            r = MOLA_CmdEXw(dev, text);
            MOLA_CmdMFwChecked(dev, 0, nullptr);
        }
    }
    dev->ops.OpClose(dev);
    return r;
}

// The same 16-character dialog as the VIVO7000's: "Set" copies the text,
// and only notifications from its buttons end it.
INT_PTR MOLA_UserSpecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return NVDM7_UserSpecDlgProc(dialog, message, wParam, lParam);
}

// Owns the panel data and the two windows in it. Most cases test both the data and the table,
// because messages can arrive before the first is stored or after it is gone.
INT_PTR MOLA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    MolaPanelData* data = PanelOf(panel);
    DeviceContext* dev = data ? data->device : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            MolaPrivate* mp = MOLA_Private(dev);
            data = HasTable(dev) && mp ? static_cast<MolaPanelData*>(std::calloc(1, sizeof(MolaPanelData))) : nullptr;
            // Without a table, private state or memory the dialog ends with -1 and no user data is
            // set.
            if (!data) {
                EndDialog(panel, -1);
                return FALSE;
            }
            data->device = dev;
            // Stored before BuildPanel, so messages sent while the controls are created already
            // find the device.
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
            mp->panelWindow = panel;
            BuildPanel(panel, data);
            // Sent once the buttons exist, because the handler below switches two of them.
            SendMessageW(panel, OCM_ENABLE, 0, 0);
            return DUI_PanelProc(panel, message, wParam, lParam, dev);
        }
        case WM_TIMER:
            if (data && HasTable(dev)) Tick(panel, data);
            return TRUE;
        case DUIM_UPDATECONTROL:
            if (data && HasTable(dev) && Updated(panel, data, int(wParam), uint32_t(lParam))) return TRUE;
            break;
        case WM_COMMAND:
            // Only commands with a zero high word, such as button clicks, are taken here; other
            // notifications go to the shared procedure.
            if (data && HasTable(dev) && HIWORD(wParam) == 0) return PanelCommand(panel, data, wParam, lParam);
            break;
        case OCM_RUNSTARTED:
            if (data && HasTable(dev)) RunStarted(dev);
            return TRUE;
        case OCM_RUNENDED:
            if (data && HasTable(dev)) {
                // The counterpart of the start command in RunStarted; an active recording is then
                // stopped whether or not the command was posted.
                if (Recording(dev)) MOLA_PostScanCommand(dev, 0);
                MOLA_RecStopIfActive(dev);
            }
            return TRUE;
        case OCM_PAUSED:
        case OCM_RESUMED:
            if (MolaPrivate* mp = MOLA_Private(dev)) mp->runPaused = message == OCM_PAUSED ? 1 : 0;
            return TRUE;
        case OCM_ENABLE: {
            // The shared procedure goes first, as the two lines below override it: error decoding
            // stays available in any state, and the scan button stays off for models without a
            // diode array.
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            EnableWindow(GetDlgItem(panel, MOLA_PANEL_ERRORS), TRUE);
            if (HasTable(dev) && !IsDad(Word(dev, kModel))) EnableWindow(GetDlgItem(panel, MOLA_PANEL_SCAN), FALSE);
            return r;
        }
        case WM_CLOSE: return TRUE;
        case WM_DESTROY:
            if (data) {
                // Cleared only if it still names this panel, so that closing an old panel does not
                // wipe out the handle of a newer one.
                if (MolaPrivate* mp = MOLA_Private(dev); mp && mp->panelWindow == panel) mp->panelWindow = nullptr;
                for (HWND w : {data->reportWindow, data->scanWindow})
                    if (w) DestroyWindow(w);
                // Zeroed before the memory is released, so later messages find null. The shared
                // procedure still gets the device from the local copy.
                SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
                std::free(data);
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
