// The NVP7000's settings pages, on-line panel and its windows: the model's
// limits and the single-component models' locked controls, the mode and
// component rules, the composition kept at 100 % as it is edited, the
// compensation file relative to the program folder, the panel's polling
// schedule and status texts, the learning button, the valve letters, and the
// purge, solvents and concentration dialogs; the learn-curve and valve-map
// dialogs that open the pump themselves while its link is closed.
#include "drivers/frame_b/nvp7000.h"

#if VELTAR_DRIVER_PAGES

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/ui/blog_windows.h"
#include "drivers/frame_a/ui/module_panel.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/nvp7000_internal.h"
#include "drivers/frame_b/ui/dlb_pages.h"
#include "drivers/frame_b/ui/dlb_user_spec.h"
#include "foundation/numbers.h"
#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/winerror.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

using namespace nvp;

namespace {

// Runs a gradient pump's settings pages, on-line panel and helper dialogs. Controls are numbered
// after the device's records, and rules that tie them together run through private messages, so
// user edits and program changes share one path. On the panel, timer ticks post reads, answers
// return as DUIM_UPDATECONTROL, and the status answer redraws the dependent controls. The panel's
// record owns five dialogs that are created once, then shown and hidden. The learn-curve and
// valve-map dialogs instead run while WithOpenPump holds the pump open.
constexpr UINT kModelRule = WM_USER + 80;
constexpr UINT kModeRule = WM_USER + 81;
constexpr UINT kComponentRule = WM_USER + 82;
constexpr UINT kNormalize = WM_USER + 83;
// Sent to the parent of the settings page by WithOpenPump before it opens the pump.
constexpr UINT kStoreFirstPage = WM_USER + 115;
// The panel's own messages and those of its dialogs.
constexpr UINT kPanelConcEdited = WM_USER + 81;
// These numbers repeat those of the settings page, and kPurgeStart repeats kRefresh. That works
// because each message goes to one window whose procedure handles its own set; within one window
// the numbers must differ.
constexpr UINT kPanelLetter = WM_USER + 82;
constexpr UINT kRefresh = WM_USER + 101;
constexpr UINT kSolventsShown = WM_USER + 102;
constexpr UINT kSolventsSet = WM_USER + 103;
constexpr UINT kPurgeStart = WM_USER + 101;
constexpr UINT kPurgeStop = WM_USER + 102;
constexpr UINT kInletsLoad = WM_USER + 181;
constexpr UINT kInletsApply = WM_USER + 182;

constexpr int kBrowse = 5100;
constexpr int kBeepChecks = 5101;
// Not the record's number: the common reading of a page takes a button
// whose id is a writable record's for a check box, and would overwrite the
// block of "Configure fifos".
constexpr int kDiagSignals = 5075;
constexpr int kCurveButton = NVP_LEARN_TABLE;
constexpr int kValveMapButton = NVP_VALVE_MAP;
// The first of four consecutive ids for A to D, so id - kLetters is the valve number. kBrowse has
// the same value but belongs to the settings page, while these are on the panel and its dialogs.
constexpr int kLetters = 5100;
constexpr int kLearnButton = 5116;
constexpr int kSolventsButton = 5111;
constexpr int kPurgeButton = 5117;
constexpr int kCloseValvesButton = 5118;
constexpr int kSetConcButton = 5119;
constexpr int kStopSoundButton = 5130;

DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }
// Takes the position in the model list, which is also the stored value of NVP_MODEL.
bool SingleComponent(uint32_t model) { return model == 6 || model == 7; }
// Holds the number of components less one: 0 is a single component and 3 is all four. Loops
// therefore test i <= c, and NVP_NormalizeConc gets c + 1.
uint32_t Components(DeviceContext* dev) { return P(dev, NVP_COMPONENTS).val.u; }

double EditNumber(HWND window, int id, double fallback) {
    wchar_t text[64] = {};
    // An empty edit and a missing control both give length 0 and return the fallback. Any other
    // text goes to the parser, with a point as decimal separator.
    if (!GetDlgItemTextW(window, id, text, 64)) return fallback;
    return static_cast<double>(UTL_ParseDoubleW(text, L'.'));
}
void ShowNumber(HWND window, int id, double value, int decimals) {
    wchar_t text[64];
    std::swprintf(text, 64, L"%.*f", decimals, value);
    // Equal text is not set again, which avoids needless repaints and change notifications. The
    // comparison is on the formatted text, so a difference below the shown decimals does not
    // count.
    if (HWND c = GetDlgItem(window, id); c && UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
}
void Enable(HWND window, int id, bool on) {
    if (HWND c = GetDlgItem(window, id)) EnableWindow(c, on ? TRUE : FALSE);
}
void SelectList(HWND window, int id, uint32_t index) {
    SendMessageW(GetDlgItem(window, id), CB_SETCURSEL, index, 0);
}
uint32_t ListSelection(HWND window, int id) {
    const LRESULT sel = SendMessageW(GetDlgItem(window, id), CB_GETCURSEL, 0, 0);
    // No selection gives a negative CB_ERR, which is turned into 0. Callers can use the result as
    // an index but cannot tell an empty choice from the first entry.
    return sel < 0 ? 0 : static_cast<uint32_t>(sel);
}

// ---- "Parameters" page -------------------------------------------------------------------

void ApplyComponentRule(HWND page, DeviceContext* dev);

void ApplyModelRule(HWND page, DeviceContext* dev) {
    // The model is taken from the list on the page and not from the stored record, so the limits
    // follow a choice that has not been saved yet.
    const uint32_t model = ListSelection(page, NVP_MODEL);
    const NvpModel& row = ModelRow(model);
    ParamValue lo{}, hi{};
    lo.d = 0;
    hi.d = row.maxFlow;
    int decimals = 3;
    // lo, hi and decimals are shared by all the calls below. Each group changes what differs just
    // before its own calls, so the groups cannot be reordered freely.
    for (int i : {int(NVP_SET_FLOW), int(NVP_HIGH_FLOW)})
        DUI_SetupNumberEditEx(GetDlgItem(page, i), &P(dev, i), &lo, &hi, &decimals);
    // Sub-model 1 has a pressure limit of its own in the same model row.
    hi.d = P(dev, NVP_T_SUBMODEL).val.u == 1 ? row.maxPressureSub : row.maxPressure;
    decimals = 1;
    for (int i : {int(NVP_SET_PRESSURE), int(NVP_LOW_LIMIT), int(NVP_HIGH_LIMIT)})
        DUI_SetupNumberEditEx(GetDlgItem(page, i), &P(dev, i), &lo, &hi, &decimals);
    const uint32_t fw = P(dev, NVP_T_FW).val.u;
    // A model with a maximum flow below 1000 gets 10000. A larger one gets 10000 with firmware 1
    // to 660 and 100000 otherwise, so 660 gives 10000, while 661 and the value 0 give 100000.
    hi.d = (row.maxFlow < 1000 || (fw >= 1 && fw <= 660)) ? 10000 : 100000;
    decimals = 0;
    DUI_SetupNumberEditEx(GetDlgItem(page, NVP_SOLVENT_LIMIT), &P(dev, NVP_SOLVENT_LIMIT), &lo, &hi, &decimals);
    const bool single = SingleComponent(model);
    if (single) {
        // Setting a list by CB_SETCURSEL does not send CBN_SELCHANGE, so the component rule has to
        // be called directly to bring the concentrations in line with the new choice.
        for (int i : {int(NVP_COMPONENTS), int(NVP_COMPENSATION), int(NVP_LEAKAGE)}) SelectList(page, i, 0);
        ApplyComponentRule(page, dev);
    }
    // The loop enables as well as disables, so changing from a single-component model to another
    // one unlocks these controls again. The int casts give the enumerators and the int constants
    // in the braces one common type.
    for (int i : {int(NVP_COMPENSATION), int(NVP_MAX_PULSATION), int(NVP_LEAKAGE), int(NVP_COMPONENTS),
                  int(NVP_GRAD_CYCLES), int(NVP_VALVE_AUTOCLOSE), kCurveButton, kValveMapButton, int(NVP_COMP_FILE),
                  kBrowse})
        Enable(page, i, !single);
    // The pressure limits are locked for model 6 alone; model 7 is also single-component but keeps
    // them.
    Enable(page, NVP_LOW_LIMIT, model != 6);
    Enable(page, NVP_HIGH_LIMIT, model != 6);
}

void ApplyModeRule(HWND page) {
    // Entry 1 of the mode list is pressure control: the set pressure and the flow limit can be
    // edited and the set flow is locked. Any other choice, or none, gives the reverse.
    const bool pressure = ListSelection(page, NVP_MODE) == 1;
    Enable(page, NVP_SET_FLOW, !pressure);
    Enable(page, NVP_SET_PRESSURE, pressure);
    Enable(page, NVP_HIGH_FLOW, pressure);
}

void Normalize(HWND page, uint32_t c, int edited) {
    double v[4] = {};
    // c is the list position, so c + 1 edits are read and the others stay 0. With c = 1, A and B
    // are read while C and D are written back as 0.0. The i < 4 test guards the array against a
    // larger c.
    for (uint32_t i = 0; i <= c && i < 4; ++i) v[i] = EditNumber(page, NVP_CONC_A + static_cast<int>(i), 0);
    // edited is the position of the value just typed, 0 for A to 3 for D, so that the function
    // knows which one the user set.
    NVP_NormalizeConc(c + 1, v, edited);
    for (int i = 0; i < 4; ++i) ShowNumber(page, NVP_CONC_A + i, v[i], 1);
}

void ApplyComponentRule(HWND page, DeviceContext*) {
    // With c = 2, A to C can be edited and D becomes 0.0 and locked. With c = 0 all four are
    // locked, since a single component leaves nothing to divide.
    const uint32_t c = ListSelection(page, NVP_COMPONENTS);
    for (uint32_t i = 0; i < 4; ++i) {
        if (i > c) ShowNumber(page, NVP_CONC_A + static_cast<int>(i), 0, 1);
        Enable(page, NVP_CONC_A + static_cast<int>(i), c != 0 && i <= c);
    }
    // A change in the number of components can leave the remaining values off their total, so they
    // are normalised at once, with A passed as the edited one.
    Normalize(page, c, 0);
}

// A learn-table file chosen by the user (filter string 9 of the program):
// opened (it must exist) or saved; file holds the start and the choice.
bool FileDialog(HWND owner, wchar_t* file, bool save) {
    // The filter is a series of name and pattern pairs, each string ended by a zero. The zeros are
    // appended as single characters because a literal would be cut off at the first one. The
    // list's final second zero is the terminator that c_str() supplies.
    std::wstring filter = std::wstring(T(L"CSV file")) + L" (*.csv)" + L'\0' + L"*.csv" + L'\0' + T(L"All files") +
                          L" (*.*)" + L'\0' + L"*.*" + L'\0';
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    // The dialog writes its choice back into file, so the caller's buffer must hold at least
    // MAX_PATH characters and start with a valid string, if only an empty one.
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = L"csv";
    ofn.Flags = OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    // Cancelling and a failure of the dialog both return false, so callers simply leave things as
    // they were.
    return (save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn)) != 0;
}

// The compensation file as the program folder's relative name, started
// from the one shown.
void BrowseCompensationFile(HWND page) {
    wchar_t current[MAX_PATH] = {}, file[MAX_PATH] = {};
    GetDlgItemTextW(page, NVP_COMP_FILE, current, MAX_PATH);
    // If the shown name cannot be made absolute, the dialog starts without a file name.
    if (current[0] && UTL_AbsPathFromModule(current, file) != 0) file[0] = 0;
    if (!FileDialog(page, file, false)) return;
    wchar_t relative[MAX_PATH] = {};
    // A file for which no relative name can be formed is kept with the full name that the dialog
    // returned.
    if (UTL_RelPathToModule(file, relative) != 0) UTL_CopyTextW(relative, MAX_PATH, file);
    SetDlgItemTextW(page, NVP_COMP_FILE, relative);
}

}  // namespace

INT_PTR NVP_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (HasTables(dev)) {
        switch (message) {
            case WM_INITDIALOG: {
                // Lays the records in consecutive rows from the group's first row: the basic group
                // starts at row 3, so its six records take rows 3 to 8. The box height comes from
                // rows, not from the list, so both have to be changed together.
                auto group = [&](const wchar_t* caption, int column, int row, int rows, int id,
                                 std::initializer_list<int> records) {
                    DUI_CreateGroupBox(page, T(caption), column, row, 1, rows, id);
                    int r = row;
                    for (int i : records)
                        DUI_CreateParamControl(page, i, dev, 0, nullptr, static_cast<uint32_t>(column),
                                               static_cast<uint32_t>(r++));
                };
                group(L"Model parameters", 0, 0, 1, 4000, {NVP_MODEL});
                group(L"Basic parameters", 0, 3, 6, 4003,
                      {NVP_MODE, NVP_SET_FLOW, NVP_SET_PRESSURE, NVP_LOW_LIMIT, NVP_HIGH_LIMIT, NVP_HIGH_FLOW});
                group(L"Compensation parameters", 0, 11, 2, 4011, {NVP_COMPENSATION, NVP_MAX_PULSATION});
                group(L"Solvent parameters", 0, 15, 2, 4015, {NVP_SOLVENT_LIMIT_USE, NVP_SOLVENT_LIMIT});
                DUI_CreateParamControl(page, NVP_COMP_FILE, dev, DUC_TEXT, nullptr, 0, 18);
                // SWP_NOMOVE keeps the position that the column and row gave; the control is just
                // resized, with the browse button placed to its right.
                SetWindowPos(GetDlgItem(page, NVP_COMP_FILE), nullptr, 0, 0, 314, 21, SWP_NOMOVE | SWP_NOZORDER);
                UTL_CreateChildControl(page, 0, L"Button", L"...", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                       466, 432, 40, 21, kBrowse);
                group(L"Gradient parameters", 1, 0, 9, 4025,
                      {NVP_COMPONENTS, NVP_CONC_A, NVP_CONC_A + 1, NVP_CONC_A + 2, NVP_CONC_A + 3, NVP_GRAD_CYCLES,
                       NVP_VALVE_AUTOCLOSE});
                group(L"Display parameters", 1, 11, 2, 4036, {NVP_BRIGHTNESS, NVP_PRESSURE_UNIT});
                DUI_CreateGroupBox(page, T(L"Beep parameters"), 1, 15, 1, 2, 4040);
                DUI_CreateBitChecks(page, NVP_BEEP_MODE, dev, kBeepChecks, 2, 1, 15);
                group(L"I/O parameters", 2, 0, 9, 4050,
                      {NVP_CFG_DOUT, NVP_DIG_OUT, NVP_CFG_AIN, NVP_CFG_DIN1, NVP_CFG_DIN2, NVP_ACT_DINJ, NVP_ACT_DIN1,
                       NVP_ACT_DIN2});
                group(L"Other parameters", 2, 11, 5, 4061,
                      {NVP_PRESSURE_RATE, NVP_KEYLOCK, NVP_LEAKAGE, NVP_LOG_LEVEL, NVP_SAFE_START});
                DUI_CreateParamButton(page, NVP_USER_SPEC, dev, P(dev, NVP_USER_SPEC).label, 2, 17, 0, 2);
                DUI_CreateParamButton(page, kDiagSignals, dev, T(L"Diag. signals"), 2, 17, 1, 2);
                DUI_CreateParamButton(page, kCurveButton, dev, T(L"Compensation curve"), 2, 18, 0, 2);
                DUI_CreateParamButton(page, kValveMapButton, dev, T(L"Valve mapping"), 2, 18, 1, 2);
                // The rules follow the common set-up because they read the lists and edits. The
                // component rule comes after the model rule, which may have reset the component
                // list to its first entry.
                const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                ApplyModelRule(page, dev);
                ApplyModeRule(page);
                ApplyComponentRule(page, dev);
                return r;
            }
            case WM_COMMAND: {
                const int id = LOWORD(wParam);
                const int code = HIWORD(wParam);
                // The comma runs the call and drops its result, so the procedure returns TRUE for
                // a handled message. The same form is used throughout these procedures.
                if (id == NVP_MODEL && code == CBN_SELCHANGE) return SendMessageW(page, kModelRule, 0, 0), TRUE;
                if (id == NVP_MODE && code == CBN_SELCHANGE) return SendMessageW(page, kModeRule, 0, 0), TRUE;
                if (id == NVP_COMPONENTS && code == CBN_SELCHANGE) return SendMessageW(page, kComponentRule, 0, 0), TRUE;
                // Normalising waits until the edit loses the focus. Doing it on each keystroke
                // would rewrite the other values while a number is half typed.
                if (id >= NVP_CONC_A && id <= NVP_CONC_A + 3 && code == EN_KILLFOCUS) {
                    SendMessageW(page, kNormalize, static_cast<WPARAM>(id - NVP_CONC_A), 0);
                    return TRUE;
                }
                if (code != BN_CLICKED) break;
                if (id == NVP_USER_SPEC) return BLOG_UserSpecButton(page, dev, NVP_USER_SPEC, L"NVP7000_uspec"), TRUE;
                if (id == kCurveButton) {
                    // Any nonzero result means that the pump could not be opened for the dialog.
                    // Errors inside the dialog are shown there and do not come back here.
                    if (NVP_ManageLearnCurve(page, dev))
                        DEV_MessageBox(page, T(L"Communication error!"), T(L"Error"), L"NVP7000_ltable",
                                       MB_OK | MB_ICONERROR);
                    return TRUE;
                }
                if (id == kValveMapButton) {
                    // ERROR_OPERATION_ABORTED is what NVP_ManageValveMap returns for firmware
                    // below 564, hence the separate text; other errors count as communication
                    // errors.
                    const int r = NVP_ManageValveMap(page, dev);
                    if (r)
                        DEV_MessageBox(page, T(r == ERROR_OPERATION_ABORTED ? L"Feature not available!"
                                                                              : L"Communication error!"),
                                       T(L"Error"), L"NVP7000_valvemap", MB_OK | MB_ICONERROR);
                    return TRUE;
                }
                if (id == kBrowse) return BrowseCompensationFile(page), TRUE;
                if (id == kDiagSignals) return TRUE;
                break;
            }
            // The beep check boxes are handled here, and the break leaves the remaining controls
            // to the common reading.
            case DUIM_READSETTINGS: DUI_ReadBitChecks(page, NVP_BEEP_MODE, dev, kBeepChecks, nullptr); break;
            case DUIM_SETUPLEVEL: {
                // wParam says whether the user may change these settings. Controls for several
                // components also need a suitable model, so a single-component model keeps them
                // locked even when wParam is nonzero.
                const bool on = wParam != 0;
                const bool single = SingleComponent(ListSelection(page, NVP_MODEL));
                Enable(page, NVP_MODEL, on);
                Enable(page, NVP_MODE, on);
                Enable(page, NVP_USER_SPEC, on);
                for (int i : {int(NVP_COMPONENTS), int(NVP_GRAD_CYCLES), kCurveButton, kValveMapButton,
                              int(NVP_COMP_FILE), kBrowse})
                    Enable(page, i, on && !single);
                SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
                return TRUE;
            }
            case DUIM_SHOWSETTINGS:
                // The three lists are shown first because the rules read them. Model and mode
                // rules then set limits and locks before DUI_ShowSettings fills in the values. The
                // component rule has to follow that, as it normalises the numbers then standing in
                // the edits.
                for (int i : {int(NVP_MODEL), int(NVP_MODE), int(NVP_COMPONENTS)}) DUI_ShowParamValue(page, i, dev);
                ApplyModelRule(page, dev);
                ApplyModeRule(page);
                DUI_ShowSettings(page, dev);
                ApplyComponentRule(page, dev);
                DUI_ShowBitChecks(page, NVP_BEEP_MODE, dev, kBeepChecks);
                SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
                return TRUE;
            case kModelRule: ApplyModelRule(page, dev); return TRUE;
            case kModeRule: ApplyModeRule(page); return TRUE;
            case kComponentRule: ApplyComponentRule(page, dev); return TRUE;
            // wParam is the position of the edit that lost the focus; the number of components is
            // taken from the list at this moment.
            case kNormalize: Normalize(page, ListSelection(page, NVP_COMPONENTS), static_cast<int>(wParam)); return TRUE;
            default: break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVP_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (HasTables(dev)) {
            const DLB_StartStopGroup groups[] = {{L"Start-up parameters", 0, 0, NVP_INIT_PUMP},
                                                 {L"Start analysis parameters", 0, 3, NVP_START_PUMP},
                                                 {L"Stop parameters", 1, 0, NVP_FINAL_PUMP},
                                                 {L"Stop analysis parameters", 1, 3, NVP_STOP_PUMP}};
            DLB_CreateStartStopGroups(page, dev, groups, std::size(groups));
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// ---- Panel windows: info and log ------------------------------------------------------------

namespace {

uint32_t LogStatus(DeviceContext* dev) { return P(dev, NVP_T_LOG).status; }
uint32_t CompStatus(DeviceContext* dev) { return P(dev, NVP_T_CMP).status; }
// These two jobs turn the unsigned flag of the shared log windows into the int that the reading
// functions take.
int ReadLogJob(DeviceContext* dev, uint32_t clear) { return NVP_ReadLogPart(dev, static_cast<int>(clear)); }
int ReadCompJob(DeviceContext* dev, uint32_t clear) { return NVP_ReadCompLogPart(dev, static_cast<int>(clear)); }

// The report list for firmware above 215; the list below serves the rest. Numbers 79, 81, 83, 87
// and 88 stand here alone, 56 and 57 just in the older list. Both must end with -1, since no count
// is passed along.
const int32_t kReportNew[] = {0,  2,  3,  5,  6,  7,  8,  9,  45, 10, 11, 12, 13, 22, 14, 15, 16, 17, 18, 19, 20,
                              40, 41, 42, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 60, 61,
                              62, 63, 64, 65, 46, 54, 55, 72, 73, 78, 79, 83, 81, 82, 88, 84, 85, 87, -1};
const int32_t kReportOld[] = {0,  2,  3,  5,  6,  7,  8,  9,  45, 10, 11, 12, 13, 22, 14, 15, 16, 17, 18, 19,
                              20, 40, 41, 42, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                              60, 61, 62, 63, 64, 65, 46, 54, 55, 56, 57, 72, 73, 78, 82, 84, 85, -1};

// Builds the two descriptions, which differ in the report list alone. That is why the log window
// can use kDriverNew with any firmware.
constexpr BLOG_Driver Driver(const int32_t* report) {
    return BLOG_Driver{report,           L"NVP7000_info.rtf", L"NVP700_info",   L"NVP7000_log.rtf",
                       L"NVP7000_log",   0,                   NVP_LogRow,       ReadLogJob,
                       ReadCompJob,      L"NVP7000_readlog",  L"NVP7000_readcmp", NVP_LogList,
                       NVP_CompLogList,  LogStatus,           CompStatus,
                       false,            DLB_WriteLogLists};
}
const BLOG_Driver kDriverNew = Driver(kReportNew);
const BLOG_Driver kDriverOld = Driver(kReportOld);

INT_PTR CALLBACK InfoWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // During WM_INITDIALOG the device comes with lParam, as the window's slot is not filled yet.
    // Afterwards it is taken from GWLP_USERDATA, so that slot has to hold the device pointer and
    // nothing else.
    DeviceContext* dev = message == WM_INITDIALOG ? reinterpret_cast<DeviceContext*>(lParam)
                                                  : reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    // The choice is made again for every message, so it follows the firmware number held at that
    // time. Without tables the older list is used.
    const bool fresh = HasTables(dev) && P(dev, NVP_T_FW).val.u > 215;
    return BLOG_InfoWindowProcFor(dialog, message, wParam, lParam, fresh ? &kDriverNew : &kDriverOld);
}
INT_PTR CALLBACK LogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return BLOG_LogWindowProcFor(dialog, message, wParam, lParam, &kDriverNew);
}

// ---- The panel's dialogs: solvents, purge, set concentration ------------------------------------

DeviceContext* DialogDevice(HWND dialog, UINT message, LPARAM lParam) {
    // Stores the device pointer that came with the creation of the dialog. Messages sent before
    // WM_INITDIALOG find the slot empty and give null, which the callers meet with their HasTables
    // check.
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        return reinterpret_cast<DeviceContext*>(lParam);
    }
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
}

// The caption is translated here, so callers pass the English text. The return value is the new
// button's handle.
HWND Button(HWND dialog, int id, const wchar_t* caption, int x, int y, int w = 75) {
    return UTL_CreateChildControl(dialog, 0, L"Button", T(caption), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                  x, y, w, 22, id);
}

// The dialogs are hidden instead of destroyed because the panel's record keeps their handles for
// the next time they are shown. The panel destroys them in its own WM_DESTROY.
void Hide(HWND dialog) { ShowWindow(dialog, SW_HIDE); }

void SizeClient(HWND dialog, int w, int h) {
    // Turns a wanted client size into a window size by adding the frame of the window's real
    // styles. The left and top edges become negative, so the size is the difference: with 3 pixels
    // on each side, width 260 gives 263 - (-3) = 266.
    RECT r{0, 0, w, h};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
    SetWindowPos(dialog, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
}

// Presetting prepares a record's value without posting a job; the callers follow it with a write
// of the last record in the group.
void PresetDouble(DeviceContext* dev, int index, double v) {
    ParamValue pv{};
    pv.d = v;
    DEV_PresetParam(dev, index, &pv);
}

// The four concentrations of a window's edits (ids 10-13) normalised with
// the edited one, shown back; values receives them.
void NormalizeEdits(HWND window, DeviceContext* dev, int edited, double values[4]) {
    // An empty edit falls back to the value held in the record, not to 0 as on the settings page.
    for (int i = 0; i < 4; ++i) values[i] = EditNumber(window, NVP_CONC_A + i, P(dev, NVP_CONC_A + i).val.d);
    // A component count of 0xFFFFFFFF would wrap to 0 when 1 is added, so in that case the values
    // are shown and returned as typed.
    if (Components(dev) != 0xFFFFFFFFu) NVP_NormalizeConc(Components(dev) + 1, values, edited);
    for (int i = 0; i < 4; ++i) ShowNumber(window, NVP_CONC_A + i, values[i], 1);
}

// Presets A to C and writes D, which sends all four; then a status read.
void SendComposition(HWND answer, DeviceContext* dev, const double values[4]) {
    // The presets have to be in place before D is posted, because the write of D is what sends
    // them.
    for (int i = 0; i < 3; ++i) PresetDouble(dev, NVP_CONC_A + i, values[i]);
    ParamValue d{};
    d.d = values[3];
    DEV_PostWriteEx(dev, NVP_Write, NVP_CONC_A + 3, &d, answer, OCM_RESULT, 3);
    DEV_PostReadEx(dev, NVP_Read, NVP_STATUS, nullptr, 0, 3);
}

INT_PTR CALLBACK SolventsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DialogDevice(dialog, message, lParam);
    // Without tables even WM_INITDIALOG is left unhandled, so the window stays without controls.
    if (!HasTables(dev)) return FALSE;
    switch (message) {
        case WM_INITDIALOG:
            SizeClient(dialog, 260, 182);
            DUI_CreatePanelGroup(dialog, 0, T(L"Remaining solvents"), 0, 4);
            for (uint32_t i = 0; i < 4; ++i) {
                DUI_CreatePanelControl(dialog, NVP_SOLVENT_A + static_cast<int>(i), dev, i);
                // The panel controls are made editable here because this dialog takes the user's
                // own amounts.
                DUI_MakeEditWritable(dialog, NVP_SOLVENT_A + static_cast<int>(i));
            }
            Button(dialog, 11, L"Refresh", 18, 146);
            Button(dialog, 12, L"Set", 93, 146);
            Button(dialog, IDCANCEL, L"Cancel", 177, 146);
            return TRUE;
        // A single read is posted for the first solvent. Its answer arrives as kSolventsShown,
        // which then updates all four controls from their records.
        case kRefresh: DEV_PostRead(dev, NVP_Read, NVP_SOLVENT_A, dialog, kSolventsShown); return TRUE;
        case kSolventsShown:
            for (int i = 0; i < 4; ++i) DUI_UpdatePanelControl(dialog, NVP_SOLVENT_A + i, dev, P(dev, NVP_SOLVENT_A + i).status);
            return TRUE;
        case kSolventsSet: {
            // The typed amounts are in display units, so each is scaled back to the device's unit
            // before it is preset.
            for (int i = 0; i < 4; ++i) {
                double v = EditNumber(dialog, NVP_SOLVENT_A + i, P(dev, NVP_SOLVENT_A + i).val.d);
                DEV_ScaleFromDisplay(&P(dev, NVP_SOLVENT_A + i), &v);
                PresetDouble(dev, NVP_SOLVENT_A + i, v);
            }
            // The fourth amount is passed as the written value, after all four have been preset.
            // The answer is kRefresh, so the dialog reads the amounts again and shows what the
            // pump holds: write, kRefresh, read, kSolventsShown.
            ParamValue d = P(dev, NVP_SOLVENT_A + 3).preset;
            DEV_PostWrite(dev, NVP_Write, NVP_SOLVENT_A + 3, &d, dialog, kRefresh);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case 11: SendMessageW(dialog, kRefresh, 0, 0); return TRUE;
                case 12: SendMessageW(dialog, kSolventsSet, 0, 0); return TRUE;
                case IDCANCEL: Hide(dialog); return TRUE;
                default: break;
            }
            break;
        case WM_CLOSE: Hide(dialog); return TRUE;
        case WM_DESTROY:
            // The controls are tied to the device's records and have to be released before the
            // dialog is gone.
            for (int i = 0; i < 4; ++i) DUI_ReleaseParamControl(dialog, NVP_SOLVENT_A + i, dev);
            break;
        default: break;
    }
    return FALSE;
}

INT_PTR CALLBACK PurgeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DialogDevice(dialog, message, lParam);
    if (!HasTables(dev)) return FALSE;
    switch (message) {
        case WM_INITDIALOG:
            SizeClient(dialog, 260, 226);
            DUI_CreatePanelGroup(dialog, 0, T(L"General"), 0, 3);
            // The three purge records follow each other from NVP_PURGE_FLOW, so the row number is
            // also the offset of the record.
            for (uint32_t i = 0; i < 3; ++i) {
                DUI_CreatePanelControl(dialog, NVP_PURGE_FLOW + static_cast<int>(i), dev, i);
                DUI_MakeEditWritable(dialog, NVP_PURGE_FLOW + static_cast<int>(i));
            }
            DUI_CreatePanelGroup(dialog, 0, T(L"Select valve"), 5, 1);
            for (int i = 0; i < 4; ++i) {
                const wchar_t letter[2] = {static_cast<wchar_t>(L'A' + i), 0};
                DUI_CreatePanelRadio(dialog, kLetters + i, letter, i, 4, 5);
            }
            // The mask keeps the button inside the group of four for any held value: 5 & 3 = 1
            // selects B.
            CheckRadioButton(dialog, kLetters, kLetters + 3, kLetters + static_cast<int>(P(dev, NVP_SWITCH_VALVE).val.u & 3));
            Button(dialog, 11, L"Purge", 18, 190);
            Button(dialog, 12, L"Stop", 93, 190);
            Button(dialog, IDCANCEL, L"Cancel", 177, 190);
            return TRUE;
        case kPurgeStart: {
            // Flow and pressure are preset first and the write for the time is posted after them.
            // Then come purge mode, the valve and, last, the pump, so that the flow is asked for
            // when the rest has been posted.
            PresetDouble(dev, NVP_PURGE_FLOW, EditNumber(dialog, NVP_PURGE_FLOW, P(dev, NVP_PURGE_FLOW).val.d));
            PresetDouble(dev, NVP_PURGE_PRESSURE,
                         EditNumber(dialog, NVP_PURGE_PRESSURE, P(dev, NVP_PURGE_PRESSURE).val.d));
            ParamValue v{};
            v.d = EditNumber(dialog, NVP_PURGE_TIME, P(dev, NVP_PURGE_TIME).val.d);
            DEV_PostWrite(dev, NVP_Write, NVP_PURGE_TIME, &v, nullptr, 0);
            DEV_PostActionEx(dev, NVP_Action, NVP_ACT_PURGEON, nullptr, 0, 3);
            // Starts at 0, so valve A is used if no button is checked.
            ParamValue valve{};
            for (uint32_t i = 0; i < 4; ++i)
                if (IsDlgButtonChecked(dialog, kLetters + static_cast<int>(i)) == BST_CHECKED) valve.u = i;
            // The held value is changed at once and does not wait for the write to be carried out.
            P(dev, NVP_SWITCH_VALVE).val.u = valve.u;
            DEV_PostWriteEx(dev, NVP_Write, NVP_SWITCH_VALVE, &valve, nullptr, 0, 3);
            ParamValue run{};
            run.u = 1;
            DEV_PostWriteEx(dev, NVP_Write, NVP_PUMP, &run, nullptr, 0, 3);
            return TRUE;
        }
        case kPurgeStop: {
            // The zeroed value means pump off. Stopping goes the opposite way to starting: the
            // pump first, then purge mode.
            ParamValue stop{};
            DEV_PostWriteEx(dev, NVP_Write, NVP_PUMP, &stop, nullptr, 0, 3);
            DEV_PostActionEx(dev, NVP_Action, NVP_ACT_PURGEOFF, nullptr, 0, 3);
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // A click on a letter posts the valve change at once, without waiting for the Purge
            // button.
            if (id >= kLetters && id < kLetters + 4 && HIWORD(wParam) == BN_CLICKED) {
                ParamValue valve{};
                valve.u = static_cast<uint32_t>(id - kLetters);
                DEV_PostWriteEx(dev, NVP_Write, NVP_SWITCH_VALVE, &valve, nullptr, 0, 3);
                return TRUE;
            }
            if (id == 11) return SendMessageW(dialog, kPurgeStart, 0, 0), TRUE;
            if (id == 12) return SendMessageW(dialog, kPurgeStop, 0, 0), TRUE;
            if (id == IDCANCEL) return Hide(dialog), TRUE;
            break;
        }
        case WM_CLOSE: Hide(dialog); return TRUE;
        case WM_DESTROY:
            for (int i = 0; i < 3; ++i) DUI_ReleasePanelControl(dialog, NVP_PURGE_FLOW + i, dev);
            break;
        default: break;
    }
    return FALSE;
}

INT_PTR CALLBACK InletsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DialogDevice(dialog, message, lParam);
    if (!HasTables(dev)) return FALSE;
    // Scratch space for the normalised values, shared by the cases below. It does not survive the
    // message, so each case fills it again before use.
    double values[4];
    switch (message) {
        case WM_INITDIALOG:
            SizeClient(dialog, 298, 164);
            DUI_CreatePanelGroup(dialog, 0, T(L"Inlets"), 0, 4);
            for (uint32_t i = 0; i < 4; ++i) {
                DUI_CreatePanelControl(dialog, NVP_CONC_A + static_cast<int>(i), dev, i);
                DUI_MakeEditWritable(dialog, NVP_CONC_A + static_cast<int>(i));
                // Letters are made just for the components in use: with a stored count of 1 these
                // are A and B. All four edits are created in any case.
                if (i <= Components(dev)) {
                    const wchar_t letter[2] = {static_cast<wchar_t>(L'A' + i), 0};
                    DUI_CreatePanelButton(dialog, kLetters + static_cast<int>(i), letter, 4, 5, i, 0);
                }
            }
            // Ids 10 to 13 belong to the concentration edits in this dialog, so its buttons cannot
            // use the 11 and 12 of the other two.
            Button(dialog, 5, L"Load", 18, 130);
            Button(dialog, IDOK, L"Apply", 111, 130);
            Button(dialog, IDCANCEL, L"Cancel", 204, 130);
            return TRUE;
        case kInletsLoad:
            // Takes the values held in the records and posts no read. Edits that were not applied
            // are replaced by them.
            for (int i = 0; i < 4; ++i) ShowNumber(dialog, NVP_CONC_A + i, P(dev, NVP_CONC_A + i).val.d, 1);
            return TRUE;
        case kPanelConcEdited: NormalizeEdits(dialog, dev, static_cast<int>(wParam), values); return TRUE;
        case kPanelLetter:
            // Sets the chosen component to 100 and the others to 0, then normalises with that
            // component as the edited one. The result stays in the dialog until Apply is pressed.
            for (int i = 0; i < 4; ++i) ShowNumber(dialog, NVP_CONC_A + i, i == static_cast<int>(wParam) ? 100 : 0, 1);
            NormalizeEdits(dialog, dev, static_cast<int>(wParam), values);
            return TRUE;
        case kInletsApply:
            // Normalises once more before sending, since a value may have been typed without its
            // edit having lost the focus. A is passed as the edited one.
            NormalizeEdits(dialog, dev, 0, values);
            SendComposition(nullptr, dev, values);
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id >= NVP_CONC_A && id <= NVP_CONC_A + 3 && HIWORD(wParam) == EN_KILLFOCUS)
                return SendMessageW(dialog, kPanelConcEdited, static_cast<WPARAM>(id - NVP_CONC_A), 0), TRUE;
            if (id >= kLetters && id < kLetters + 4)
                return SendMessageW(dialog, kPanelLetter, static_cast<WPARAM>(id - kLetters), 0), TRUE;
            if (id == 5) return SendMessageW(dialog, kInletsLoad, 0, 0), TRUE;
            if (id == IDOK) return SendMessageW(dialog, kInletsApply, 0, 0), TRUE;
            if (id == IDCANCEL) return Hide(dialog), TRUE;
            break;
        }
        case WM_CLOSE: Hide(dialog); return TRUE;
        case WM_DESTROY:
            for (int i = 0; i < 4; ++i) DUI_ReleasePanelControl(dialog, NVP_CONC_A + i, dev);
            break;
        default: break;
    }
    return FALSE;
}

// ---- The panel ------------------------------------------------------------------------------

void ShowStatus(HWND panel, DeviceContext* dev, uint32_t result) {
    // Runs on the answer to a status read; result is that read's outcome. It redraws the status,
    // error and warning texts, the controls that depend on them and the learning button, all from
    // held values.
    if (HWND c = GetDlgItem(panel, NVP_STATUS)) {
        DUI_SetControlStatus(c, result);
        // After a failed read the control just gets the new status, and the last known text stays.
        if (result == 0) {
            const uint32_t s = P(dev, NVP_STATUS).val.u;
            const uint8_t* settings = Settings(dev);
            // Without a settings block the pump counts as not being a gradient pump, and bit 0x08
            // is ignored.
            const bool gradient = settings && Load<uint32_t>(settings + NVPS_GRADIENT_PUMP) != 0;
            // The first match wins, so special states hide the basic one. 0xA0 shows Purge mode
            // although its upper bits mean Ready. 0x88 shows Valves closed on a gradient pump; on
            // another pump it shows Ready, provided NVP_PROG_STATUS is not above 15.
            const wchar_t* text = (s & 0x20)                 ? L"Purge mode"
                                  : gradient && (s & 0x08)   ? L"Valves closed"
                                  : P(dev, NVP_PROG_STATUS).val.u > 15 ? L"Prog. mode"
                                  : (s & 0xC0) == 0x80       ? L"Ready"
                                  : (s & 0xC0) == 0xC0       ? L"Running"
                                                             : L"Init";
            if (UTL_WindowTextDiffers(c, T(text))) SetWindowTextW(c, T(text));
        }
    }
    for (int i : {int(NVP_ERRORS), int(NVP_WARNINGS)}) {
        if (HWND c = GetDlgItem(panel, i)) {
            DUI_SetControlStatus(c, result);
            wchar_t text[64] = {};
            DLB_FormatBitNumbers(BLOG_Bits(dev, i), text, 5);
            if (UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
        }
    }
    // These controls are updated by messages to the panel itself, each with its record's held
    // status. NVP_STATUS must not be added, since its message calls this function and would
    // recurse without end.
    for (int i : {int(NVP_PUMP), int(NVP_DIG_IN), int(NVP_DIG_OUT), int(NVP_ANALOG_IN), int(NVP_FLOW),
                  int(NVP_PRESSURE), int(NVP_PRESSURE_RATE), NVP_CONC_A + 0, NVP_CONC_A + 1, NVP_CONC_A + 2,
                  NVP_CONC_A + 3})
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i), static_cast<LPARAM>(P(dev, i).status));
    if (HWND b = GetDlgItem(panel, kLearnButton)) {
        // The caption follows the learning state that the pump reports, so it also changes when
        // learning ends without a click.
        const wchar_t* text = T(P(dev, NVP_T_LCOMP).val.u == 1 ? L"Stop comp. learning" : L"Start comp. learning");
        if (UTL_WindowTextDiffers(b, text)) SetWindowTextW(b, text);
    }
}

void Learning(HWND panel, DeviceContext* dev) {
    // Compensation mode 0 has nothing to learn, so no action is posted.
    if (P(dev, NVP_COMPENSATION).val.u == 0) {
        DEV_MessageBox(panel, TR_GetTextW(L"Learning is not available for actual compensation mode!"),
                       TR_GetTextW(L"Warning"), L"NVP7000", MB_OK | MB_ICONWARNING);
        return;
    }
    int action = NVP_ACT_LEARNSTART;
    // When learning is already running the same button ends it: Yes stores the result and No
    // discards it. The box offers no third choice, so once it is answered learning is stopped
    // either way.
    if (P(dev, NVP_T_LCOMP).val.u == 1)
        action = DEV_MessageBox(panel, T(L"Do you what to store the best learned result?"), T(L"Stop learning"),
                                L"NVP7000", MB_YESNO | MB_ICONQUESTION) == IDYES
                     ? NVP_ACT_LEARNSTOP
                     : NVP_ACT_LEARNABORT;
    DEV_PostActionEx(dev, NVP_Action, action, GetParent(panel), OCM_RESULT, 3);
}

void PostPumpState(DeviceContext* dev, uint32_t state) {
    // 0 leaves the pump as it is, 1 switches it on and any other value switches it off. The value
    // comes from the settings for the start or stop of an analysis.
    if (state == 0) return;
    ParamValue v{};
    v.u = state == 1 ? 1 : 0;
    DEV_PostWrite(dev, NVP_Write, NVP_PUMP, &v, nullptr, 0);
}

void Poll(HWND panel, DeviceContext* dev) {
    const int k = dev->panelTicks;
    auto read = [&](int index) { DEV_PostRead(dev, NVP_Read, index, panel, DUIM_UPDATECONTROL); };
    // The status is read on every tick. The slower values share the remaining capacity by k % 4,
    // and a remainder of 0 adds nothing.
    read(NVP_STATUS);
    const uint32_t fw = P(dev, NVP_T_FW).val.u;
    switch (k % 4) {
        case 1: read(P(dev, NVP_MODE).val.u != 0 ? NVP_SET_PRESSURE : NVP_SET_FLOW); break;
        case 2:
            // Every other pass of this step: ticks 6, 14, 22 ... (not 2, 10).
            if ((k & 4) != 0) read(NVP_VALVE_AUTOCLOSE);
            break;
        case 3:
            // Steps through five reads, one every fourth tick: 3, 7, 11, 15 and 19, then again
            // from 23. If the firmware is too old for a read its turn passes unused, so the timing
            // of the others does not shift.
            switch ((k / 4) % 5) {
                case 0: read(NVP_DEVICE_DIAG); break;
                case 1:
                    if (fw > 215) read(NVP_PUMP_DIAG);
                    break;
                case 2:
                    if (fw > 215) read(NVP_PARTS_INFO);
                    break;
                case 3:
                    // The same firmware limit decides whether the panel has solvent controls at
                    // all.
                    if (fw > 147) read(NVP_SOLVENT_A);
                    break;
                default: read(NVP_ETHERNET_INFO); break;
            }
            break;
        default: break;
    }
    ++dev->panelTicks;
}

}  // namespace

INT_PTR NVP_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // The slot is empty until WM_INITDIALOG fills it, and stays empty if the record could not be
    // allocated. dev is null then, so the other cases test rec or HasTables.
    auto* rec = reinterpret_cast<NvpPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    DeviceContext* dev = rec ? rec->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            // The nothrow form returns null instead of throwing through the window procedure. The
            // controls are still created in that case, but the five dialogs are not.
            rec = new (std::nothrow) NvpPanelRecord{dev, nullptr, nullptr, nullptr, nullptr, nullptr};
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rec));
            if (!HasTables(dev)) break;
            DUI_CreatePanelGroup(panel, 0, T(L"Adjustable parameters"), 0, 7);
            DUI_CreatePanelControl(panel, NVP_PUMP, dev, 0);
            // One row serves either set value. The mode held at creation decides which, so a later
            // change of mode does not exchange the control.
            DUI_CreatePanelControl(panel, P(dev, NVP_MODE).val.u == 1 ? NVP_SET_PRESSURE : NVP_SET_FLOW, dev, 1);
            for (uint32_t i = 0; i < 4; ++i) {
                DUI_CreatePanelControl(panel, NVP_CONC_A + static_cast<int>(i), dev, 2 + i);
                // All four concentrations are shown, but a letter button appears just for the
                // components in use; with a stored count of 0 that is A alone.
                if (i <= Components(dev)) {
                    const wchar_t letter[2] = {static_cast<wchar_t>(L'A' + i), 0};
                    DUI_CreatePanelButton(panel, kLetters + static_cast<int>(i), letter, 4, 5, 2 + i, 0);
                }
            }
            DUI_CreatePanelControl(panel, NVP_DIG_OUT, dev, 6);
            DUI_CreateOperationBox(panel, dev, 9);
            DUI_CreatePanelButton(panel, kPurgeButton, T(L"Purge..."), 0, 3, 11 | DUI_PANEL_EXTRA(1), 0);
            DUI_CreatePanelButton(panel, kCloseValvesButton, T(L"Close valves"), 1, 3, 11 | DUI_PANEL_EXTRA(1), 0);
            DUI_CreatePanelGroup(panel, 0, T(L"Status parameters"), DUI_PANEL_RIGHT, 7);
            const int right[] = {NVP_STATUS, NVP_WARNINGS, NVP_ERRORS, NVP_PRESSURE, NVP_FLOW};
            for (uint32_t i = 0; i < 5; ++i) DUI_CreatePanelControl(panel, right[i], dev, DUI_PANEL_RIGHT | i);
            DUI_CreatePanelReadout(panel, NVP_PRESSURE_RATE, dev, nullptr, 0, DUI_PANEL_RIGHT | 5);
            DUI_CreatePanelControl(panel, NVP_DIG_IN, dev, DUI_PANEL_RIGHT | 6);
            // Firmware up to 147 gets neither the solvent group nor its button.
            const bool solvents = P(dev, NVP_T_FW).val.u > 147;
            if (solvents) {
                DUI_CreatePanelGroup(panel, 0, T(L"Remaining solvents"), DUI_PANEL_RIGHT | 9, 4);
                for (uint32_t i = 0; i < 4; ++i)
                    DUI_CreatePanelControl(panel, NVP_SOLVENT_A + static_cast<int>(i), dev, DUI_PANEL_RIGHT | (9 + i));
            }
            const uint32_t row = DUI_PANEL_FULL | 14;
            DUI_CreatePanelGroup(panel, 0, T(L"Advanced buttons"), row, 2);
            DUI_CreatePanelButton(panel, kLearnButton, T(L"Start comp. learning"), 0, 4, row, 0);
            if (solvents) DUI_CreatePanelButton(panel, kSolventsButton, T(L"Solvents..."), 1, 4, row, 0);
            DUI_CreatePanelButton(panel, BLOG_INFO_ID, T(L"Info..."), 2, 4, row, 0);
            DUI_CreatePanelButton(panel, BLOG_LOG_ID, T(L"Log..."), 3, 4, row, 0);
            DUI_CreatePanelButton(panel, BLOG_ERRORS_ID, T(L"Decode errors"), 0, 4, row + 1, 0);
            DUI_CreatePanelButton(panel, BLOG_WARNINGS_ID, T(L"Decode warnings"), 1, 4, row + 1, 0);
            DUI_CreatePanelButton(panel, kSetConcButton, T(L"Set concentration"), 2, 4, row + 1, 0);
            DUI_CreatePanelButton(panel, kStopSoundButton, T(L"Stop error sound"), 3, 4, row + 1, 0);
            if (rec) {
                // Creates one of the dialogs with the device, not the panel's record, as its
                // lParam; the dialogs store that pointer and read it back as a DeviceContext.
                auto make = [&](const wchar_t* title, DWORD style, int cx, int cy, DLGPROC proc) {
                    return UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, style, T(title), 100, 25, cx, cy, proc,
                                                    reinterpret_cast<LPARAM>(dev));
                };
                rec->info = make(L"Info dialog", 0xCD0080, 250, 350, InfoWindowProc);
                rec->solvents = make(L"Solvent dialog", 0xC80080, 250, 350, SolventsDlgProc);
                rec->log = make(L"Log dialog", 0xCD0080, 450, 350, LogWindowProc);
                rec->purge = make(L"Purge dialog", 0xC80080, 250, 350, PurgeDlgProc);
                rec->inlets = make(L"Set concentration", 0xC80080, 270, 330, InletsDlgProc);
            }
            break;
        }
        case WM_TIMER:
            // The tick is used up here in any case and does not reach DUI_PanelProc.
            if (rec && HasTables(dev)) Poll(panel, dev);
            return TRUE;
        case DUIM_UPDATECONTROL:
            if (!HasTables(dev)) break;
            if (wParam == NVP_STATUS) return ShowStatus(panel, dev, static_cast<uint32_t>(lParam)), TRUE;
            if (wParam == NVP_SOLVENT_A) {
                // The answer for solvent A also stands for B to D, so these three are updated
                // here. A itself is left to the common procedure, which is why the case breaks
                // instead of returning.
                for (int i = 1; i < 4; ++i)
                    DUI_UpdatePanelControl(panel, NVP_SOLVENT_A + i, dev, P(dev, NVP_SOLVENT_A + i).status);
                break;
            }
            if (wParam == NVP_ETHERNET_INFO) {
                // This answer has no control on the panel. It drives the info window's refresh,
                // and a hidden window is spared the work.
                if (rec && rec->info && IsWindowVisible(rec->info)) SendMessageW(rec->info, LOGW_TICK, 0, 0);
                return TRUE;
            }
            break;
        case kPanelConcEdited:
        case kPanelLetter: {
            if (!HasTables(dev)) break;
            double values[4];
            // A letter first sets its component to 100 and the others to 0; after that both
            // messages take the same path. Unlike the dialog, the panel sends the composition at
            // once, and the parent receives the outcome.
            if (message == kPanelLetter)
                for (int i = 0; i < 4; ++i) ShowNumber(panel, NVP_CONC_A + i, i == static_cast<int>(wParam) ? 100 : 0, 1);
            NormalizeEdits(panel, dev, static_cast<int>(wParam), values);
            SendComposition(GetParent(panel), dev, values);
            return TRUE;
        }
        case WM_COMMAND:
            if (rec && HasTables(dev)) {
                const int id = LOWORD(wParam);
                const BLOG_PanelWindows windows{rec->info, rec->log};
                // The commands shared by such panels come first, so an id handled there does not
                // reach the tests below.
                if (BLOG_PanelCommand(panel, id, &windows, BLOG_Bits(dev, NVP_ERRORS), BLOG_Bits(dev, NVP_WARNINGS),
                                      L"NVP7000 - Errors", L"NVP7000 - Warnings", NVP_ErrorText, NVP_WarningText))
                    return TRUE;
                if (id >= NVP_CONC_A && id <= NVP_CONC_A + 3 && HIWORD(wParam) == EN_KILLFOCUS)
                    return SendMessageW(panel, kPanelConcEdited, static_cast<WPARAM>(id - NVP_CONC_A), 0), TRUE;
                if (id >= kLetters && id < kLetters + 4) {
                    // A letter click does two things: it switches the valve, then sets the
                    // composition to that component through kPanelLetter. The valve write is
                    // posted before the composition.
                    ParamValue valve{};
                    valve.u = static_cast<uint32_t>(id - kLetters);
                    DEV_PostWrite(dev, NVP_Write, NVP_SWITCH_VALVE, &valve, nullptr, 0);
                    SendMessageW(panel, kPanelLetter, valve.u, 0);
                    return TRUE;
                }
                auto show = [](HWND w) {
                    // The window keeps the place and size the user gave it, and a window that
                    // could not be created is skipped.
                    if (w) SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
                };
                switch (id) {
                    // The read is posted before the window appears, so the dialog opens with the
                    // held amounts and the fresh ones follow when the answer arrives.
                    case kSolventsButton: SendMessageW(rec->solvents, kRefresh, 0, 0); show(rec->solvents); return TRUE;
                    case kPurgeButton: show(rec->purge); return TRUE;
                    // The held values are loaded before showing, so numbers left from a cancelled
                    // edit do not reappear.
                    case kSetConcButton: SendMessageW(rec->inlets, kInletsLoad, 0, 0); show(rec->inlets); return TRUE;
                    case kLearnButton: Learning(panel, dev); return TRUE;
                    case kCloseValvesButton:
                        DEV_PostActionEx(dev, NVP_Action, NVP_ACT_CLOSEVALVES, GetParent(panel), OCM_RESULT, 3);
                        return TRUE;
                    case kStopSoundButton:
                        DEV_PostActionEx(dev, NVP_Action, NVP_ACT_STOPSOUND, GetParent(panel), OCM_RESULT, 3);
                        return TRUE;
                    default: break;
                }
            }
            break;
        case OCM_RUNSTARTED:
            if (HasTables(dev)) {
                DEV_PostRead(dev, NVP_Read, NVP_DEVICE_DIAG, nullptr, 0);
                // Applies the start setting to the pump, which may also be to leave it unchanged.
                PostPumpState(dev, P(dev, NVP_START_PUMP).val.u);
            }
            break;
        case OCM_RUNENDED:
        case OCM_READY:
            if (HasTables(dev)) {
                DEV_PostActionEx(dev, NVP_Action, NVP_ACT_CLEARFIFO, panel, DUIM_UPDATECONTROL, 3);
                DEV_PostRead(dev, NVP_Read, NVP_DEVICE_DIAG, nullptr, 0);
                DEV_PostRead(dev, NVP_Read, NVP_CALIB_INFO, nullptr, 0);
                // The stop setting belongs to the end of a run. OCM_READY shares the clearing and
                // the reads but must not switch the pump.
                if (message == OCM_RUNENDED) PostPumpState(dev, P(dev, NVP_STOP_PUMP).val.u);
            }
            break;
        case OCM_ENABLE: {
            // The common procedure runs first because it sets the state of all the controls; the
            // exceptions below would be undone if they came before it.
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            // Information, decoding and silencing the alarm stay available even while the panel is
            // disabled.
            for (int id : {int(BLOG_INFO_ID), int(BLOG_ERRORS_ID), int(BLOG_WARNINGS_ID), kStopSoundButton})
                Enable(panel, id, true);
            // With one component there is no composition to set, so this button stays locked
            // whatever the state of the panel.
            if (HasTables(dev) && SingleComponent(P(dev, NVP_MODEL).val.u)) Enable(panel, kSetConcButton, false);
            // Disabling the panel also hides the dialogs through which the pump could be operated,
            // and the log. The info window is left open.
            if (lParam == 0 && rec)
                for (HWND w : {rec->log, rec->solvents, rec->purge, rec->inlets})
                    if (w) ShowWindow(w, SW_HIDE);
            // Zero would mean that the message was not handled, so it is replaced by 1.
            return r ? r : 1;
        }
        case WM_DESTROY:
            // The dialogs were created with dev->notifyWnd and not with the panel, so they are
            // destroyed explicitly. This has to come before the record with their handles is
            // dropped.
            if (rec)
                for (HWND w : {rec->info, rec->solvents, rec->log, rec->purge, rec->inlets})
                    if (w) DestroyWindow(w);
            DLA_DropPanelRecord(panel, rec);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

// ---- Dialogs that open the pump themselves ----------------------------------------------------

namespace {

// Opens and identifies the pump for a dialog while its link is closed; the
// result of the dialog run, 2 when the pump does not identify.
template <typename Run>
int WithOpenPump(HWND page, DeviceContext* dev, Run run) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The pump must be closed on entry, because this function closes it again at the end and would
    // otherwise cut a connection that somebody else is using.
    if (DEV_IsOpen(dev) || COM_IsOpen(&dev->link)) return ERROR_INVALID_HANDLE_STATE;
    // All three operations are checked before the first is called, so the pump is not opened
    // without a way to close it.
    if (!dev->ops.OpOpen || !dev->ops.OpIdentify || !dev->ops.OpClose) return ERROR_INVALID_HANDLE_STATE;
    if (page) SendMessageW(GetParent(page), kStoreFirstPage, 0, 0);
    // A failed open is returned as it is, without a call to close.
    if (const int r = dev->ops.OpOpen(dev)) return r;
    // run is called after a successful identification, so it can rely on the identified data such
    // as the firmware number. Its result passes through r, and the close below follows in both
    // cases.
    const int r = dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr) ? run() : ERROR_FILE_NOT_FOUND;
    dev->ops.OpClose(dev);
    return r;
}

// The curve dialog's state: one table between its operations, and the
// points its plot draws in place.
struct CurveState {
    DeviceContext* dev;
    NvpLearnTable table;
    // The outcome of the last read or load. A nonzero value makes the plot show "Error!".
    int result;
    // The graph is given the addresses of x, y and note, so the state has to stay at one place in
    // memory while the graph uses them.
    double x[NVP_LEARN_POINTS];
    double y[NVP_LEARN_POINTS];
    wchar_t note[64];
};

constexpr int kCurvePlot = 5010;

void SetGraph(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, id, value); }

// The plot of the curve (point number against value) with its axis titles,
// the cursor read-out and one annotation for "No data!" and "Error!".
void MakeCurvePlot(HWND dialog, CurveState* s) {
    HWND g = CreateWindowExW(0, L"VslGraphClass", L"", WS_CHILD | WS_VISIBLE, 18, 124, 488, 200, dialog,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(kCurvePlot)), nullptr, nullptr);
    // Without the graph control the dialog still works for reading, writing and files;
    // RefreshCurve makes the same check.
    if (!g) return;
    SetGraph(g, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(T(L"Position index")));
    SetGraph(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(T(L"Compensation level")));
    SetGraph(g, VSLP_GRAPH_CURSORFORMAT, reinterpret_cast<LPARAM>(L"%.2f; %0.2f"));
    GraphPlotInfo plot{};
    plot.mask = VSLGP_DATA | VSLGP_LINE | VSLGP_VISIBLE;
    plot.visible = 1;
    // The plot starts with 0 points but already refers to the arrays of the state; RefreshCurve
    // later sets the real length.
    plot.data = GraphPlotData{0, 0, s->x, s->y};
    plot.lineStyle = PS_SOLID;
    plot.lineColor = RGB(0, 0, 255);
    plot.lineWidth = 1;
    // An index of -1 appends. This is the first plot, and the text below is the first annotation,
    // so RefreshCurve addresses both as number 0.
    SendMessageW(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&plot));
    GraphTextInfo text{};
    text.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_FLAGS | VSLGT_FONT;
    text.visible = 1;
    text.flags = VSLGTF_CENTER | VSLGTF_TOP;
    text.data = GraphTextData{0, 0, s->note, -1};
    text.font.height = -16;
    text.font.weight = 400;
    UTL_CopyTextW(text.font.face, 32, L"Arial");
    SendMessageW(g, VSLM_GRAPH_INSERTTEXT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&text));
}

void ShowFailure(HWND dialog, const wchar_t* source) {
    DEV_MessageBox(dialog, T(L"Operation failed!"), T(L"Error"), source, MB_OK | MB_ICONERROR);
}

void RefreshCurve(HWND dialog, CurveState* s) {
    // Brings the controls and the plot into line with s->table. Each read or load ends here,
    // including a failed one, whose table has been emptied.
    SelectList(dialog, 5003, s->table.memIndex ? 1 : 0);
    // The table holds pressure in hundredths and flow in thousandths of the shown units: 1250
    // appears as 12.50 and a flow of 1500 as 1.500.
    ShowNumber(dialog, 5004, s->table.pressure / 100.0, 2);
    ShowNumber(dialog, 5005, s->table.flow / 1000.0, 3);
    // An error takes precedence over an empty table, and a table with points shows no note.
    const wchar_t* note = s->result ? T(L"Error!") : s->table.length ? L"" : T(L"No data!");
    UTL_CopyTextW(s->note, 64, note);
    HWND g = GetDlgItem(dialog, kCurvePlot);
    if (!g) return;
    // table.length must not exceed NVP_LEARN_POINTS, the size of x and y.
    for (uint32_t i = 0; i < s->table.length; ++i) {
        s->x[i] = i;
        s->y[i] = s->table.points[i];
    }
    GraphPlotInfo plot{};
    // The mask names the data alone, so colour, line and visibility keep the values set when the
    // plot was inserted.
    plot.mask = VSLGP_DATA;
    plot.data = GraphPlotData{0, s->table.length, s->x, s->y};
    SendMessageW(g, VSLM_GRAPH_SETPLOT, 0, reinterpret_cast<LPARAM>(&plot));
    GraphTextInfo text{};
    text.mask = VSLGT_DATA;
    text.data = GraphTextData{0, 0, s->note, -1};
    SendMessageW(g, VSLM_GRAPH_SETTEXT, 0, reinterpret_cast<LPARAM>(&text));
    // An empty table gives no range to scale to, so the axes keep their last one.
    if (s->table.length) SendMessageW(g, VSLM_GRAPH_AUTOSCALE, 3, 50);
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

// The table the controls describe: index and working point from them, the
// points as held.
NvpLearnTable TableFromControls(HWND dialog, const CurveState* s) {
    // Works on a copy, so changes in the edits reach the pump or the file without altering the
    // table held for the plot.
    NvpLearnTable t = s->table;
    t.memIndex = ListSelection(dialog, 5003) ? 1 : 0;
    // The reverse of the display scaling. Rounding is needed because a product can fall just below
    // the whole number: 0.29 * 100 gives 28.999..., which would be cut to 28 instead of 29. An
    // empty edit counts as 0.
    t.pressure = static_cast<int16_t>(UTL_RoundToInt(EditNumber(dialog, 5004, 0) * 100));
    t.flow = static_cast<uint32_t>(UTL_RoundToInt(EditNumber(dialog, 5005, 0) * 1000));
    return t;
}

}  // namespace

INT_PTR NVP_LearnCurveDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<CurveState*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            // Lives until WM_DESTROY. If it cannot be allocated the dialog opens empty, and its
            // commands are ignored until it is closed.
            s = new (std::nothrow) CurveState{reinterpret_cast<DeviceContext*>(lParam), {}, 0, {}, {}, {}};
            SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
            if (!s) return TRUE;
            SizeClient(dialog, 514, 368);
            const DWORD child = WS_CHILD | WS_VISIBLE;
            UTL_CreateChildControl(dialog, 0, L"Button", T(L"Condition parameters"), child | BS_GROUPBOX, 10, 10, 250,
                                   106, 4000);
            UTL_CreateChildControl(dialog, 0, L"Static", T(L"Memory index"), child, 18, 34, 120, 20, 4001);
            HWND list = UTL_CreateChildControl(dialog, 0, L"ComboBox", L"", child | WS_TABSTOP | CBS_DROPDOWNLIST, 144,
                                               32, 108, 100, 5003);
            // The entries are added in the order of the memory index, so the position in the list
            // is the index itself.
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(T(L"0 (temporary)")));
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(T(L"1 (permanent)")));
            wchar_t label[64];
            std::swprintf(label, 64, L"%ls [MPa]", T(L"Pressure"));
            UTL_CreateChildControl(dialog, 0, L"Static", label, child, 18, 60, 120, 20, 4002);
            UTL_CreateChildControl(dialog, WS_EX_CLIENTEDGE, L"Edit", L"", child | WS_TABSTOP, 144, 58, 108, 21, 5004);
            std::swprintf(label, 64, L"%ls [ml/min]", T(L"Flow"));
            UTL_CreateChildControl(dialog, 0, L"Static", label, child, 18, 86, 120, 20, 4003);
            UTL_CreateChildControl(dialog, WS_EX_CLIENTEDGE, L"Edit", L"", child | WS_TABSTOP, 144, 84, 108, 21, 5005);
            UTL_CreateChildControl(dialog, 0, L"Button", T(L"Operation"), child | BS_GROUPBOX, 264, 10, 250, 106, 4004);
            Button(dialog, 5015, L"Read", 276, 32, 110);
            Button(dialog, 5017, L"Load from file", 396, 32, 110);
            Button(dialog, 5016, L"Write", 276, 70, 110);
            Button(dialog, 5018, L"Save to file", 396, 70, 110);
            MakeCurvePlot(dialog, s);
            Button(dialog, IDCANCEL, L"Cancel", 397, 344, 117);
            // Starts with the same command as the Read button, so the dialog opens with the pump's
            // table. All the controls have to exist by then, as the refresh writes to them.
            SendMessageW(dialog, WM_COMMAND, 5015, 0);
            return TRUE;
        }
        case WM_COMMAND:
            if (!s) break;
            switch (LOWORD(wParam)) {
                case 5015: {
                    // Before the first read the list has no choice: table 0.
                    const auto index = static_cast<uint8_t>(ListSelection(dialog, 5003));
                    s->result = NVP_ReadLearnTable(s->dev, index, &s->table);
                    if (s->result) {
                        // A failed read may leave part of a table, so it is emptied; the refresh
                        // then shows the error note and no points.
                        s->table = NvpLearnTable{};
                        ShowFailure(dialog, L"NVP7000_read_ltable");
                    }
                    RefreshCurve(dialog, s);
                    return TRUE;
                }
                case 5016: {
                    // Writes the held points with the index, pressure and flow as edited. The
                    // pump's beep confirms success, and a failure opens a message.
                    const NvpLearnTable t = TableFromControls(dialog, s);
                    if (NVP_WriteLearnTable(s->dev, &t) == 0) DLB_Beep(s->dev, 3);
                    else ShowFailure(dialog, L"NVP7000_write_ltable");
                    return TRUE;
                }
                case 5017: {
                    wchar_t file[MAX_PATH] = {};
                    // If the user cancels, the table held so far and its plot stay as they are.
                    if (!FileDialog(dialog, file, false)) return TRUE;
                    // Emptied before loading, so that nothing of the previous table can remain
                    // behind a shorter one.
                    s->table = NvpLearnTable{};
                    s->result = NVP_ReadLearnTableFile(file, &s->table);
                    if (s->result) {
                        s->table = NvpLearnTable{};
                        ShowFailure(dialog, L"NVP7000_load_ltable");
                    }
                    RefreshCurve(dialog, s);
                    return TRUE;
                }
                case 5018: {
                    const NvpLearnTable t = TableFromControls(dialog, s);
                    wchar_t file[MAX_PATH] = {};
                    // The name built from the table is the dialog's suggestion, and the same
                    // buffer receives the user's choice.
                    NVP_LearnFileName(&t, file, MAX_PATH);
                    if (!FileDialog(dialog, file, true)) return TRUE;
                    if (NVP_SaveLearnTableFile(file, &t)) ShowFailure(dialog, L"NVP7000_save_ltable");
                    return TRUE;
                }
                case IDCANCEL: EndDialog(dialog, 0); return TRUE;
                default: break;
            }
            break;
        case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
        case WM_DESTROY:
            // The slot is cleared after the delete, so messages that still follow WM_DESTROY find
            // null and not a dangling pointer.
            delete s;
            SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
            break;
        default: break;
    }
    return FALSE;
}

int NVP_ManageLearnCurve(HWND page, DeviceContext* dev) {
    // The dialog is modal, so the pump stays open until it is closed. The lambda returns 0 because
    // failures inside were already shown there; a nonzero result comes from opening the pump.
    return WithOpenPump(page, dev, [&] {
        UTL_DialogBoxTemplate(nullptr, page, 0, T(L"Manage learn compensation curve"), 0, 0, 758, 216,
                              NVP_LearnCurveDlgProc, reinterpret_cast<LPARAM>(dev));
        return 0;
    });
}

namespace {

void RefreshValveMap(HWND dialog, DeviceContext* dev) {
    // Byte 0 is the number of valves, and bytes 1 to 4 are the valve indices assigned to A to D.
    // The zeros are there for a read that fails without filling the array.
    uint8_t map[NVP_VALVEMAP_BYTES] = {};
    if (NVP_ReadValveMap(dev, map)) ShowFailure(dialog, L"NVP7000_read_vmap");
    wchar_t text[16];
    std::swprintf(text, 16, L"%u", map[0]);
    SetDlgItemTextW(dialog, 5003, text);
    for (int v = 0; v < 4; ++v) {
        HWND list = GetDlgItem(dialog, 5010 + v);
        // Cleared first, because a refresh would otherwise append a second set of numbers.
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        // The entries run from 0 to the count less one, so an entry's position equals its valve
        // index and the selection can be stored directly. Six valves give 0 to 5.
        for (unsigned i = 0; i < map[0]; ++i) {
            std::swprintf(text, 16, L"%u", i);
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        }
        // An index outside the list leaves the box without a selection.
        SendMessageW(list, CB_SETCURSEL, map[1 + v], 0);
    }
}

}  // namespace

INT_PTR NVP_ValveMapDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            SizeClient(dialog, 260, 214);
            const DWORD child = WS_CHILD | WS_VISIBLE;
            UTL_CreateChildControl(dialog, 0, L"Button", T(L"Valve assignment"), child | BS_GROUPBOX, 10, 10, 250, 150,
                                   4000);
            UTL_CreateChildControl(dialog, 0, L"Static", T(L"Total valve count"), child, 18, 34, 120, 20, 4001);
            UTL_CreateChildControl(dialog, WS_EX_CLIENTEDGE, L"Edit", L"", child | ES_READONLY, 144, 32, 100, 21, 5003);
            for (int v = 0; v < 4; ++v) {
                wchar_t label[32];
                // The translated text serves as the format, so every translation has to keep
                // exactly one %c for the letter.
                std::swprintf(label, 32, T(L"Valve %c index"), static_cast<wchar_t>(L'A' + v));
                // Each valve takes a line of 22 pixels: C, with v = 2, has its label at 60 + 44 =
                // 104 and its list at 58 + 44 = 102. Its list has the id 5010 + 2, which reading
                // and writing rely on.
                UTL_CreateChildControl(dialog, 0, L"Static", label, child, 18, 60 + 22 * v, 120, 20, 4002 + v);
                UTL_CreateChildControl(dialog, 0, L"ComboBox", L"", child | WS_TABSTOP | CBS_DROPDOWNLIST, 144,
                                       58 + 22 * v, 100, 120, 5010 + v);
            }
            Button(dialog, 5001, L"Refresh", 10, 190, 78);
            Button(dialog, 5002, L"Set", 96, 190, 78);
            Button(dialog, IDCANCEL, L"Cancel", 182, 190, 78);
            RefreshValveMap(dialog, dev);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case 5001: RefreshValveMap(dialog, dev); return TRUE;
                case 5002: {
                    uint8_t map[NVP_VALVEMAP_BYTES] = {};
                    // Collects the four assignments in the layout that RefreshValveMap reads; byte
                    // 0, the valve count, is left at 0.
                    for (int v = 0; v < 4; ++v) map[1 + v] = static_cast<uint8_t>(ListSelection(dialog, 5010 + v));
                    if (NVP_WriteValveMap(dev, map) == 0) DLB_Beep(dev, 3);
                    else ShowFailure(dialog, L"NVP7000_write_vmap");
                    return TRUE;
                }
                case IDCANCEL: EndDialog(dialog, 0); return TRUE;
                default: break;
            }
            break;
        case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
        default: break;
    }
    return FALSE;
}

int NVP_ManageValveMap(HWND page, DeviceContext* dev) {
    return WithOpenPump(page, dev, [&] {
        // Tested inside the run because the pump has been identified by then. WithOpenPump still
        // closes it after this early return, and the settings page turns the code into "Feature
        // not available!".
        if (P(dev, NVP_T_FW).val.u < 564) return ERROR_OPERATION_ABORTED;
        UTL_DialogBoxTemplate(nullptr, page, 0, T(L"Valve mapping"), 0, 0, 758, 216, NVP_ValveMapDlgProc,
                              reinterpret_cast<LPARAM>(dev));
        return 0;
    });
}

#endif
