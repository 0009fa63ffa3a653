// The ZEZ7000 settings pages and on-line panel: racks and the limits they
// give (or the own rack's grid and its filled rows), the inputs and output,
// the panel's manual buttons and valve switches, its polling that stays
// quiet while the worker polls the module itself, and the info and log
// windows.
#include "drivers/frame_b/zez7000.h"

#if VELTAR_DRIVER_PAGES

#include <initializer_list>
#include <iterator>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/ui/blog_windows.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/ui/dlb_pages.h"
#include "drivers/frame_b/ui/dlb_user_spec.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

// Builds two settings pages and the on-line panel from the device's parameter records, whose
// indices double as control ids. Derived states on the parameter page go through private messages
// that the page sends to itself, so a click, an edited cell and a fresh show share one path. On
// the panel a timer posts reads to the worker; the reply comes back as an update message, and the
// status reply is spread over the controls it feeds. Button presses are posted the same way and
// answered to the parent window. The device's tables must exist first.
constexpr int kBeepChecks = 5100, kValveChecks = 5110;
constexpr int kStart = 5106, kStop = 5107, kCwNext = 5108, kNext = 5109;
constexpr int kStopSound = BLOG_STOPSOUND_ID;
constexpr int kValveButton0 = 5121;
constexpr uint32_t kDropLevel = 3;

DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

bool HasTables(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= NVF_PARAM_COUNT; }
const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

// Gives the two 32-bit words of an error or warning block, or two zero words when the block is
// absent or under 8 bytes, so callers need no null test. The index itself is not checked here:
// call it after HasTables.
const uint32_t* BitsOf(DeviceContext* dev, int i) {
    static const uint32_t kNone[2] = {0, 0};
    const ParamRecord& r = dev->params[i];
    return r.val.blob.data && r.val.blob.len >= 8 ? static_cast<const uint32_t*>(r.val.blob.data) : kNone;
}

bool Checked(HWND page, int id) { return SendMessageW(GetDlgItem(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// The row of a rack list's selection: at most 15, and not past the table.
bool SelectedRack(HWND page, DeviceContext* dev, int id, NvfRackType* out) {
    const uint8_t* t = NVF_RackTable(dev);
    const int rows = t ? NVF_RackRows(t) : 0;
    if (rows <= 0) return false;
    LRESULT sel = SendMessageW(GetDlgItem(page, id), CB_GETCURSEL, 0, 0);
    // With nothing selected the list answers -1, which is taken as row 0. The upper bounds follow:
    // in a table of 5 rows a selection of 9 becomes 4.
    if (sel < 0) sel = 0;
    if (sel > 15) sel = 15;
    if (sel > rows - 1) sel = rows - 1;
    return NVF_GetRackType(t, static_cast<int>(sel), out);
}

void ShowNumber(HWND page, int id, double value, int decimals) {
    wchar_t text[32];
    PLT_swprintf(text, 32, L"%.*f", decimals, value);
    SetDlgItemTextW(page, id, text);
}

// "Max. tubes" and "Max. volume" from what the page shows now.
void ShowLimits(HWND page, DeviceContext* dev) {
    HWND tubes = GetDlgItem(page, NVF_MAX_TUBES);
    HWND volume = GetDlgItem(page, NVF_MAX_VOLUME);
    const int decimals = static_cast<int>(DPF_GETDECIMALS(dev->params[NVF_MAX_VOLUME].flags));
    // An own rack has no type to take a volume from, so the volume stays editable and just the
    // tube count is derived, from the grid as it stands on the page and not from the record.
    if (Checked(page, NVF_OWN_RACK)) {
        ShowNumber(page, NVF_MAX_TUBES, NVF_CountTableRows(GetDlgItem(page, NVF_OWN_TABLE)), 0);
        EnableWindow(volume, TRUE);
        EnableWindow(tubes, FALSE);
        return;
    }
    NvfRackType a{}, b{};
    if (SelectedRack(page, dev, NVF_RACK_A, &a) && SelectedRack(page, dev, NVF_RACK_B, &b)) {
        ShowNumber(page, NVF_MAX_TUBES, a.tubes + b.tubes, 0);
        // The smaller positive volume is the limit, and a volume of 0 or less sets none: 9.0 and
        // 4.5 give 4.5, -1 and 10 give 10, 9.0 and 0 give 9.0. If neither rack has one, the field
        // keeps its text.
        const double va = a.volume < 0 ? 0 : a.volume;
        if (b.volume > 0 && (va == 0 || b.volume < va)) ShowNumber(page, NVF_MAX_VOLUME, b.volume, decimals);
        else if (va > 0) ShowNumber(page, NVF_MAX_VOLUME, va, decimals);
    }
    EnableWindow(tubes, FALSE);
    EnableWindow(volume, FALSE);
}

uint32_t LogStatus(DeviceContext* dev) { return dev->params[NVF_T_LOG].status; }
uint32_t CompStatus(DeviceContext* dev) { return dev->params[NVF_T_CMP].status; }
int ReadLogJob(DeviceContext* dev, uint32_t clear) { return NVF_ReadLogPart(dev, static_cast<int>(clear)); }
int ReadCompJob(DeviceContext* dev, uint32_t clear) { return NVF_ReadCompLogPart(dev, static_cast<int>(clear)); }

// Indices into dev->params, with -1 as the end mark. They are bare numbers, so a renumbered record
// has to be followed up here; 25 to 27, for example, are the three trigger actions.
const int32_t kReportParams[] = {0,  7,  2,  3,  4,  5,  6,  37, 11, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 40,
                                 41, 42, 43, 44, 45, 46, 47, 61, 63, 66, 67, 69, 70, 71, 72, 73, 75, 76, 78, 79, 80, -1};

const BLOG_Driver kLogDriver = {kReportParams,     L"ZEZ7000_info.rtf", L"ZEZ7000_info",   L"ZEZ7000_log.rtf",
                                L"ZEZ7000_log",    0,                   NVF_LogRow,        ReadLogJob,
                                ReadCompJob,       L"ZEZ7000_readlog",  L"ZEZ7000_readcmp", NVF_LogList,
                                NVF_CompLogList,   LogStatus,           CompStatus,
                                false,             DLB_WriteLogLists};

// The set valve bits joined by ",": 1 to 4, "C" for bit 4, higher bits by number.
void ShowValves(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND c = GetDlgItem(panel, NVF_VALVES);
    if (!c) return;
    DUI_SetControlStatus(c, status);
    const uint32_t bits = dev->params[NVF_VALVES].val.u;
    wchar_t text[160] = {};
    for (int b = 0; b < 32; ++b) {
        // Value 0x15 has bits 0, 2 and 4 set and gives "1,3,C"; 0x21 gives "1,5", because from bit
        // 5 on the bit number itself is shown. Even with all 32 bits set the text needs 85
        // characters, inside the 160.
        if (!(bits & (1u << b))) continue;
        // Formatting goes to a second buffer, as text is also an argument and a print function
        // must not write over its own input.
        wchar_t part[160];
        const wchar_t* sep = text[0] ? L"," : L"";
        if (b == 4) PLT_swprintf(part, 160, L"%s%sC", text, sep);
        else PLT_swprintf(part, 160, L"%s%s%d", text, sep, b < 4 ? b + 1 : b);
        std::wcscpy(text, part);
    }
    if (UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
}

// Shows one finished status read. The result marks the controls, while the values are taken from
// the records, so after a failed read the last good values stay on view.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t result) {
    if (HWND c = GetDlgItem(panel, NVF_STATUS)) {
        DUI_SetControlStatus(c, result);
        const wchar_t* text = NVF_StateText(dev->params[NVF_STATUS].val.u);
        if (UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
    }
    for (int i : {NVF_ERRORS, NVF_WARNINGS}) {
        if (HWND c = GetDlgItem(panel, i)) {
            DUI_SetControlStatus(c, result);
            wchar_t text[64] = {};
            DLB_FormatBitNumbers(BitsOf(dev, i), text, 5);
            if (UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
        }
    }
    // Except for the maximum tube count, NVF_ReadStatus fills these records in one go, but the
    // posted read reports just NVF_STATUS. The panel therefore sends itself an update for each
    // one. NVF_STATUS must stay out of the list, as it would call this function again without end.
    for (int i : {NVF_TUBE, NVF_POSITION, NVF_VALVE, NVF_ANALOG_IN, NVF_DIG_IN, NVF_DIG_OUT, NVF_VALVES, NVF_XPOS,
                  NVF_YPOS, NVF_MAX_TUBES})
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i), static_cast<LPARAM>(dev->params[i].status));
    // START serves as the sign that the manual buttons are enabled as a group: while it is
    // disabled, C/W N and NEXT must not be switched on here.
    if (IsWindowEnabled(GetDlgItem(panel, kStart))) {
        const uint32_t s = dev->params[NVF_STATUS].val.u;
        const BOOL moving = s == NVFST_BUSY || s == NVFST_RUNNING || s == NVFST_PAUSED;
        EnableWindow(GetDlgItem(panel, kCwNext), moving);
        EnableWindow(GetDlgItem(panel, kNext), moving);
    }
    const uint32_t valves = dev->params[NVF_VALVES].val.u;
    // The buttons are check boxes that flip by themselves on a click. Setting them from the record
    // puts a button back when its write failed, since NVF_WriteValves changes the record on
    // success alone.
    for (int v = 0; v < 4; ++v)
        SendMessageW(GetDlgItem(panel, kValveButton0 + v), BM_SETCHECK, (valves >> v) & 1 ? BST_CHECKED : BST_UNCHECKED,
                     0);
}

void Poll(HWND panel, DeviceContext* dev) {
    const int t = dev->panelTicks;
    // A relaxed load of the waiting flag is enough, because it just picks between redrawing and
    // reading and orders no other data.
    const NvfState* s = NVF_State(dev);
    // A wait on the worker polls the module itself: only redraw meanwhile.
    if (s && __atomic_load_n(&s->waiting, __ATOMIC_RELAXED))
        SendMessageW(panel, DUIM_UPDATECONTROL, NVF_STATUS, static_cast<LPARAM>(dev->params[NVF_STATUS].status));
    else
        DEV_PostRead(dev, NVF_Read, NVF_STATUS, panel, DUIM_UPDATECONTROL);
    // Ticks 3, 7, 11 and so on reach the table, and t / 4 picks the slot: tick 3 reads the
    // diagnostics, 7 hits a -1 and reads nothing, 11 reads the Ethernet block, 27 the calibration
    // positions. A full turn takes 48 ticks, with three diagnostic reads and one of each other
    // block.
    if ((t & 3) == 3) {
        static const int kSlots[12] = {NVF_DIAG_INFO, -1, NVF_ETHERNET_INFO, -1, NVF_DIAG_INFO, -1,
                                       NVF_CALIB_POS, -1, NVF_DIAG_INFO,     -1, NVF_CALIB_MOV, -1};
        const int record = kSlots[(t / 4) % 12];
        // The calibration positions also feed the diagnostics: NVF_ReadDiagInfo takes its steps
        // per millimetre from that block, so the travel figures use the module's coefficient once
        // this turn has come round to it.
        if (record >= 0) DEV_PostRead(dev, NVF_Read, record, panel, DUIM_UPDATECONTROL);
    }
    ++dev->panelTicks;
}

}  // namespace

// Counts the filled rows from the top and stops at the first row whose cells are all 0, so rows
// below a gap do not count: (20, 17), (20, 42), (0, 0), (50, 17) give 2. A position at exactly (0,
// 0) therefore reads as the end of the rack.
int NVF_CountTableRows(HWND table) {
    if (!table) return 0;
    uint32_t rows = 0, cols = 0;
    SendMessageW(table, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), reinterpret_cast<LPARAM>(&cols));
    int count = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        bool any = false;
        for (uint32_t c = 0; c < cols && !any; ++c) {
            TableCellPos pos{c, r};
            TableCell cell{};
            SendMessageW(table, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
            any = cell.value.v.d != 0;
        }
        if (!any) break;
        ++count;
    }
    return count;
}

INT_PTR CALLBACK NVF_InfoWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return BLOG_InfoWindowProcFor(dialog, message, wParam, lParam, &kLogDriver);
}
INT_PTR CALLBACK NVF_LogWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return BLOG_LogWindowProcFor(dialog, message, wParam, lParam, &kLogDriver);
}

// Handles the messages that need knowledge of this device. A case that ends in break lets the
// general procedure work on the same message too, while one that returns ends it here. Without the
// tables no case runs, and the general procedure is the only handling a message gets.
INT_PTR NVF_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (HasTables(dev)) {
        switch (message) {
            case WM_INITDIALOG: {
                auto control = [&](int index, uint32_t column, uint32_t row) {
                    DUI_CreateParamControl(page, index, dev, 0, nullptr, column, row);
                };
                DUI_CreateGroupBox(page, T(L"Basic parameters"), 0, 0, 1, 5, 4000);
                const int basic[] = {NVF_MODE, NVF_RACK_A, NVF_RACK_B, NVF_MAX_TUBES, NVF_MAX_VOLUME};
                for (uint32_t i = 0; i < 5; ++i) control(basic[i], 0, i);
                DUI_CreateGroupBox(page, T(L"Own rack table"), 0, 7, 1, 13, 4007);
                control(NVF_OWN_RACK, 0, 7);
                // The row argument is packed: row 8 in the low part and 12 in the top byte. With
                // the check box in row 7 that fills the 13 rows of the group.
                control(NVF_OWN_TABLE, 0, 8u | 12u << 24);
                DUI_CreateGroupBox(page, T(L"FC parameters"), 1, 0, 1, 14, 4025);
                // Takes ten records in a row from NVF_FLOW on, so their indices must stay
                // consecutive and in the order in which they are to appear.
                for (uint32_t i = 0; i < 10; ++i) control(NVF_FLOW + static_cast<int>(i), 1, i);
                control(NVF_AUTO_NEXT, 1, 10);
                control(NVF_PLOTTER_SPEED, 1, 11);
                control(NVF_WASTE_MOVE, 1, 12);
                DUI_CreateGroupBox(page, T(L"Beep parameters"), 1, 16, 1, 2, 4041);
                DUI_CreateBitChecks(page, NVF_BEEP, dev, kBeepChecks, 2, 1, 16);
                DUI_CreateParamControl(page, NVF_CALIB_POS, dev, DUC_BUTTON, T(L"Calibrate XY position"), 1, 19);
                DUI_CreateGroupBox(page, T(L"Valves"), 2, 0, 1, 1, 4050);
                DUI_CreateBitChecks(page, NVF_VALVES, dev, kValveChecks, 4, 2, 0);
                DUI_CreateGroupBox(page, T(L"I/O parameters"), 2, 3, 1, 8, 4053);
                const int io[] = {NVF_CFG_DOUT, NVF_DIG_OUT, NVF_CFG_AIN, NVF_CFG_DIN1, NVF_CFG_DIN2, 27, 25, 26};
                for (uint32_t i = 0; i < 8; ++i) control(io[i], 2, 3 + i);
                DUI_CreateGroupBox(page, T(L"Display parameters"), 2, 13, 1, 1, 4063);
                control(NVF_BRIGHTNESS, 2, 13);
                DUI_CreateGroupBox(page, T(L"Other parameters"), 2, 16, 1, 2, 4066);
                control(NVF_KEYLOCK, 2, 16);
                control(NVF_LEAKAGE, 2, 17);
                DUI_CreateParamControl(page, NVF_USER_SPEC, dev, DUC_BUTTON, dev->params[NVF_USER_SPEC].label, 2, 19);
                // The general procedure goes first and its result is kept, because the follow-up
                // messages read the controls and must find them set up.
                const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                for (UINT m : {NVF_PM_OWNRACK, NVF_PM_LIMITS, NVF_PM_DIGOUT}) SendMessageW(page, m, 0, 0);
                return r;
            }
            case WM_COMMAND: {
                const int id = LOWORD(wParam);
                const int code = HIWORD(wParam);
                if ((id == NVF_RACK_A || id == NVF_RACK_B) && code == CBN_SELCHANGE) {
                    SendMessageW(page, NVF_PM_LIMITS, 0, 0);
                    return TRUE;
                }
                if (id == NVF_CFG_DOUT && code == CBN_SELCHANGE) {
                    SendMessageW(page, NVF_PM_DIGOUT, 0, 0);
                    return TRUE;
                }
                if (id == NVF_OWN_RACK && code == BN_CLICKED) {
                    SendMessageW(page, NVF_PM_OWNRACK, 0, 0);
                    SendMessageW(page, NVF_PM_LIMITS, 0, 0);
                    return TRUE;
                }
                if (id == NVF_CALIB_POS && code == BN_CLICKED) {
                    if (NVF_RunCalibration(page, dev))
                        DEV_MessageBox(page, T(L"Communication error!"), T(L"Error"), L"ZEZ7000_cal",
                                       MB_OK | MB_ICONERROR);
                    return TRUE;
                }
                if (id == NVF_USER_SPEC && code == BN_CLICKED) {
                    if (DLB_SetupUserSpec(page, dev, NVF_USER_SPEC))
                        DEV_MessageBox(page, T(L"Communication error!"), T(L"Error"), L"ZEZ7000_uspec",
                                       MB_OK | MB_ICONERROR);
                    return TRUE;
                }
                break;
            }
            case WM_NOTIFY: {
                const auto* n = reinterpret_cast<const NMHDR*>(lParam);
                if (n && n->idFrom == NVF_OWN_TABLE && static_cast<int>(n->code) == VSLN_TABLE_CELLCHANGED) {
                    SendMessageW(page, NVF_PM_LIMITS, 0, 0);
                    return TRUE;
                }
                break;
            }
            case DUIM_READSETTINGS:
                // Breaks instead of returning, so the general procedure can read the other
                // controls after the bit boxes.
                DUI_ReadBitChecks(page, NVF_BEEP, dev, kBeepChecks, nullptr);
                DUI_ReadBitChecks(page, NVF_VALVES, dev, kValveChecks, nullptr);
                break;
            case DUIM_SETUPLEVEL:
                EnableWindow(GetDlgItem(page, NVF_MODE), static_cast<BOOL>(wParam));
                EnableWindow(GetDlgItem(page, NVF_USER_SPEC), static_cast<BOOL>(wParam));
                EnableWindow(GetDlgItem(page, NVF_CALIB_POS), static_cast<BOOL>(wParam));
                // A dialog procedure's return value says just that the message was handled; the
                // answer for the sender goes through DWLP_MSGRESULT.
                SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
                return TRUE;
            case DUIM_SHOWSETTINGS:
                // The rack types may have changed at identification.
                for (int i : {NVF_RACK_A, NVF_RACK_B}) DUI_FillListCombo(GetDlgItem(page, i), &dev->params[i]);
                for (int i : {NVF_OWN_RACK, NVF_RACK_A, NVF_RACK_B}) DUI_ShowParamValue(page, i, dev);
                DUI_ShowSettings(page, dev);
                DUI_ShowBitChecks(page, NVF_BEEP, dev, kBeepChecks);
                DUI_ShowBitChecks(page, NVF_VALVES, dev, kValveChecks);
                for (UINT m : {NVF_PM_OWNRACK, NVF_PM_LIMITS, NVF_PM_DIGOUT}) SendMessageW(page, m, 0, 0);
                SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
                return TRUE;
            case NVF_PM_OWNRACK:
                EnableWindow(GetDlgItem(page, NVF_OWN_TABLE), Checked(page, NVF_OWN_RACK));
                return TRUE;
            case NVF_PM_LIMITS:
                ShowLimits(page, dev);
                return TRUE;
            case NVF_PM_DIGOUT:
                // Entry 1 of the output's list is "Remote (On/Off)", the one setting in which the
                // output can be switched from here; any other entry locks the control. A reordered
                // kDoutTexts would need a change here.
                EnableWindow(GetDlgItem(page, NVF_DIG_OUT),
                             SendMessageW(GetDlgItem(page, NVF_CFG_DOUT), CB_GETCURSEL, 0, 0) == 1);
                return TRUE;
            default: break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVF_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (HasTables(dev)) {
            const DLB_StartStopGroup groups[] = {{L"Start-up parameters", 0, 0, NVF_INIT_FC},
                                                 {L"Special parameters", 0, 3, NVF_HOME_PAUSE},
                                                 {L"Stop parameters", 1, 0, -1}};
            DLB_CreateStartStopGroups(page, dev, groups, std::size(groups));
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// Creates the panel, runs its polling and turns clicks into jobs. The window's record hangs on
// GWLP_USERDATA and is null until WM_INITDIALOG has made it, so the timer and the commands test it
// first. What is not answered with a return goes on to DUI_PanelProc.
INT_PTR NVF_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* rec = reinterpret_cast<NvfPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    DeviceContext* dev = rec ? rec->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            rec = BLOG_NewPanelRecord<NvfPanelRecord>(panel, dev);
            if (HasTables(dev)) {
                DUI_CreatePanelGroup(panel, 0, T(L"Adjustable parameters"), 0, 3);
                const int left[] = {NVF_TUBE, NVF_DIG_OUT, NVF_FLOW};
                for (uint32_t i = 0; i < 3; ++i) DUI_CreatePanelControl(panel, left[i], dev, i);
                DUI_CreatePanelGroup(panel, 0, T(L"Manual control"), 5, 4);
                const struct {
                    int id;
                    const wchar_t* text;
                } buttons[] = {{kStart, L"START"}, {kStop, L"STOP"}, {kCwNext, L"C/W N"}, {kNext, L"NEXT"}};
                for (int k = 0; k < 4; ++k) DUI_CreatePanelButton(panel, buttons[k].id, buttons[k].text, k, 4, 5, 0);
                for (int v = 0; v < 4; ++v) {
                    wchar_t text[32];
                    PLT_swprintf(text, 32, L"%s%d", T(L"Valve"), v + 1);
                    DUI_CreatePanelButton(panel, kValveButton0 + v, text, v, 4, 7, BS_AUTOCHECKBOX | BS_PUSHLIKE);
                }
                DUI_CreateOperationBox(panel, dev, 11);
                DUI_CreatePanelGroup(panel, 0, T(L"Status parameters"), DUI_PANEL_RIGHT, 12);
                const int right[] = {NVF_STATUS, NVF_POSITION, NVF_VALVE};
                for (uint32_t i = 0; i < 3; ++i) DUI_CreatePanelControl(panel, right[i], dev, DUI_PANEL_RIGHT | i);
                DUI_CreatePanelReadout(panel, NVF_VALVES, dev, nullptr, 0, DUI_PANEL_RIGHT | 3);
                const int more[] = {NVF_WARNINGS, NVF_ERRORS, NVF_DIG_IN, NVF_ANALOG_IN,
                                    NVF_XPOS,     NVF_YPOS,   NVF_MAX_TUBES, NVF_DEVICE_MODE};
                for (uint32_t i = 0; i < 8; ++i) DUI_CreatePanelControl(panel, more[i], dev, DUI_PANEL_RIGHT | (4 + i));
                BLOG_CreateRecordExtras(panel, dev, 14, NVF_InfoWndProc, NVF_LogWndProc, rec);
            }
            break;
        }
        case WM_TIMER:
            if (rec && HasTables(dev)) Poll(panel, dev);
            return TRUE;
        // Both the replies to posted reads and the panel's own updates from ShowStatus arrive
        // here; wParam is the record and lParam its status.
        case DUIM_UPDATECONTROL:
            if (!HasTables(dev)) break;
            if (wParam == NVF_STATUS) {
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            if (wParam == NVF_ETHERNET_INFO) {
                // The reply to the Ethernet read doubles as the refresh beat for the info window;
                // a hidden window is left alone.
                if (rec && rec->info && IsWindowVisible(rec->info)) SendMessageW(rec->info, LOGW_TICK, 0, 0);
                return TRUE;
            }
            if (wParam == NVF_VALVES) {
                ShowValves(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (rec && HasTables(dev)) {
                const int id = LOWORD(wParam);
                const BLOG_PanelWindows windows{rec->info, rec->log};
                if (BLOG_PanelCommand(panel, id, &windows, BitsOf(dev, NVF_ERRORS), BitsOf(dev, NVF_WARNINGS),
                                      L"ZEZ7000 - Errors", L"ZEZ7000 - Warnings", NVF_ErrorText, NVF_WarningText))
                    return TRUE;
                // Posted as a job and not run here, so the window need not wait for the module;
                // the outcome goes to the parent as OCM_RESULT.
                auto action = [&](int index) { DEV_PostAction(dev, NVF_Action, index, GetParent(panel), OCM_RESULT); };
                switch (id) {
                    case kStart: action(NVF_ACT_START); return TRUE;
                    case kStop: action(NVF_ACT_STOP); return TRUE;
                    case kCwNext: action(NVF_ACT_CWN); return TRUE;
                    case kNext: action(NVF_ACT_NEXT); return TRUE;
                    case kStopSound:
                        DEV_PostActionEx(dev, NVF_Action, NVF_ACT_STOPSOUND, GetParent(panel), OCM_RESULT, kDropLevel);
                        return TRUE;
                    default: break;
                }
                if (id >= kValveButton0 && id < kValveButton0 + 4) {
                    // The button has already flipped when the click arrives, so its new state says
                    // what to do with the bit. With valves 1 and 3 on (5), pressing valve 2 writes
                    // 7 and releasing valve 1 writes 4. The other bits come from the record, as
                    // last read or written.
                    const uint32_t bit = 1u << (id - kValveButton0);
                    ParamValue v{};
                    v.u = Checked(panel, id) ? dev->params[NVF_VALVES].val.u | bit : dev->params[NVF_VALVES].val.u & ~bit;
                    DEV_PostWrite(dev, NVF_Write, NVF_VALVES, &v, GetParent(panel), OCM_RESULT);
                    return TRUE;
                }
            }
            break;
        case OCM_ENABLE: return BLOG_EnablePanel(panel, message, wParam, lParam, dev);
        // dev was copied out of the record at the top, so the general procedure still has it after
        // the record is freed; rec itself must not be used from here on.
        case WM_DESTROY: BLOG_FreePanelRecord(panel, rec); break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
