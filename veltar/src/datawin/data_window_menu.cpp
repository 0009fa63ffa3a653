// The Operation menu of the data window and the tools behind it, and the
// lock and rights checks every command of the window passes first.
#include "datawin/data_window_menu.h"

#include "datawin/absorbance_validation.h"
#include "datawin/calib_dialog.h"
#include "datawin/data_window.h"
#include "datawin/decoded_record.h"
#include "datawin/emc_report.h"
#include "datawin/service_tools.h"
#include "datawin/timing_tools.h"
#include "foundation/translate.h"
#include "services/user_accounts.h"

namespace {

const UserDb* g_users = nullptr;

// The Process marks items in menu order, with the mode each one sets.
struct MarkItem {
    int id;
    const wchar_t* label;
};
constexpr MarkItem kMarkItems[] = {
    {IDM_DW_MARKS_HIDE, L"Hide"},
    {IDM_DW_MARKS_LINES, L"Show lines"},
    {IDM_DW_MARKS_INDEX, L"Show by index"},
    {IDM_DW_MARKS_TIME, L"Show by time"},
    {IDM_DW_MARKS_BOTH, L"Show by both"},
    {IDM_DW_MARKS_COMMENT, L"Show by comment"},
    {IDM_DW_MARKS_SIGNAL, L"Show by signal"},
};

// The tools of the TAVO's submenu in menu order. The refresh flag marks the
// tools that add plots or change plot data, after which the window rebuilds.
using ToolEntry = int (*)(HINSTANCE, HWND, MeasData*);
struct Tool {
    int id;
    const wchar_t* label;
    ToolEntry entry;  // null: the EMC report, which also takes the plot tab
    bool refresh;
};
constexpr Tool kTools[] = {
    {IDM_SVT_OVEN, L"Print the calibration protocol for RQ12/RQ10+", SVT_OvenCalibration, false},
    {IDM_SVT_GANTRO, L"Print the calibration protocol for GANTRO-1000", SVT_GantroCalibration, false},
    {IDM_SVT_WEZO, L"Print the calibration protocol for WEZO-2800", SVT_WezoCalibration, false},
    {IDM_SVT_ZELM, L"Process ZELM-X validation data", SVT_ZelmValidation, true},
    {IDM_SVT_FULCRO, L"Process FULCRO-1 validation data", SVT_FulcroValidation, false},
    {IDM_SVT_EMC, L"Process HM8135 EMC data", nullptr, false},
    {IDM_SVT_ZIV, L"Show ZIV data", SVT_ShowZivData, false},
    {IDM_SVT_THERMOMETER, L"Filter thermometer data", SVT_FilterThermometerSpikes, true},
};
constexpr Tool kTesting = {IDM_SVT_TIMEDIFF, L"Add time difference", SVT_AddTimeDifference, true};

void AppendItem(HMENU menu, int id, const wchar_t* label) {
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(id), TR_GetTextW(label));
}

void AppendPopup(HMENU menu, HMENU popup, const wchar_t* label) {
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), TR_GetTextW(label));
}

}  // namespace

HMENU DW_BuildOperationMenu() {
    HMENU operation = CreatePopupMenu();
    HMENU marks = CreatePopupMenu();
    for (const MarkItem& item : kMarkItems) AppendItem(marks, item.id, item.label);
    AppendPopup(operation, marks, L"Process marks");
    AppendItem(operation, IDM_DW_MARKTABLE, L"Show mark table");
    AppendItem(operation, IDM_DW_INSERTMARK, L"Insert mark");
    AppendMenuW(operation, MF_SEPARATOR, 0, nullptr);
    HMENU tools = CreatePopupMenu();
    for (const Tool& tool : kTools) AppendItem(tools, tool.id, tool.label);
    HMENU testing = CreatePopupMenu();
    AppendItem(testing, kTesting.id, kTesting.label);
    AppendPopup(tools, testing, L"Testing");
    AppendPopup(operation, tools, L"TAVO's");
    return operation;
}

int DW_MarkModeOfCommand(int id) {
    return id >= IDM_DW_MARKS_HIDE && id <= IDM_DW_MARKS_SIGNAL ? id - IDM_DW_MARKS_HIDE : -1;
}

void DW_CheckMarkModeItems(HMENU menu, int mode) {
    if (menu == nullptr) return;
    for (const MarkItem& item : kMarkItems) {
        const bool on = DW_MarkModeOfCommand(item.id) == mode;
        CheckMenuItem(menu, static_cast<UINT>(item.id), MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
    }
}

int DW_RunServiceTool(HINSTANCE instance, HWND window, int id, MeasData* md, int plotTab) {
    const Tool* tool = id == kTesting.id ? &kTesting : nullptr;
    for (const Tool& t : kTools) {
        if (t.id == id) tool = &t;
    }
    if (tool == nullptr) return -1;
    // The tools report their own errors; their codes are of no use here.
    if (tool->entry != nullptr) {
        tool->entry(instance, window, md);
    } else {
        SVT_EmcReport(instance, window, plotTab, md);
    }
    return tool->refresh ? 1 : 0;
}

void DW_SetUserDb(const UserDb* users) { g_users = users; }

namespace {
DW_ReportPrinter g_reportPrinter = nullptr;
}

void DW_SetReportPrinter(DW_ReportPrinter printer) { g_reportPrinter = printer; }
DW_ReportPrinter DW_GetReportPrinter() { return g_reportPrinter; }

int DW_CommandAllowed(HWND window, int id) {
    if (g_users == nullptr || !USR_IsLocked(g_users)) return 1;
    if (id == IDM_DW_HIDE || id == IDM_DW_HIDEMENU) return 1;
    USR_ShowError(window, USRE_LOCKED, nullptr);
    return 0;
}

int DW_HasRight(HWND window, uint32_t right) {
    if (g_users == nullptr || USR_HasRight(g_users, right)) return 1;
    USR_ShowAccessDenied(window, right);
    return 0;
}
