/*
 * Runs the control page's tab strip with its three child pages and implements the time table page,
 * where a curve graph, a toolbar and a grid edit the control program. The pages share one
 * MethodRecord working copy, handed over at WM_INITDIALOG and kept in file-wide state, so one
 * control page can be open at a time. Reload, enable and commit messages reach the control page
 * and are passed on to the children. In the time table the grid holds the edits: reload fills it
 * from the copy, and commit reads it back, checks it and may refuse through an int behind lParam.
 * Toolbar, menu and Alt keys all end in the same command handler.
 */
#include "methoddlg/control_page.h"

#include <cwchar>
#include <iterator>

#include "datawin/data_files.h"
#include "foundation/item_list.h"
#include "foundation/translate.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/window_helpers.h"
#include "methoddlg/action_page.h"
#include "methoddlg/control_properties.h"
#include "methoddlg/fraction_page.h"
#include "methoddlg/method_dialog.h"
#include "methoddlg/method_services.h"
#include "methoddlg/program_curves.h"
#include "methoddlg/table_operations.h"
#include "methoddlg/time_table_grid.h"
#include "model/control_config.h"
#include "model/control_engine.h"
#include "model/control_validation.h"
#include "model/method.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#include "runtime/settings.h"
#include "runtime/shortcuts.h"
#include "runtime/ui/shortcut_menus.h"
#include "services/user_accounts.h"
#include "veltar/resources/methoddlg_res.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// The time table's keys, which its pop-up menu names beside the items; the
// fraction table has the first four.
constexpr uint8_t kAltKey = SCUT_ALT | SCUT_VIRTKEY;
// The order matters: MDL_AddTableMenuKeys takes entries from the front, so a page without the last
// two commands passes a smaller count.
const ShortcutKey kTableKeys[] = {
    {kAltKey, 'A', MDL_CMD_ADDROW, 0, nullptr},     {kAltKey, 'I', MDL_CMD_INSERTROW, 0, nullptr},
    {kAltKey, 'R', MDL_CMD_REMOVEROW, 0, nullptr},  {kAltKey, 'C', MDL_CMD_PROPERTIES, 0, nullptr},
    {kAltKey, 'S', MDL_CMD_SPECIAL, 0, nullptr},    {kAltKey, 'P', MDL_CMD_PERFORM, 0, nullptr},
};

// Control ids within their own dialogs. kTab is looked up in the control page and kGraph in the
// time table page, so the shared 11 does not clash.
constexpr int kTab = 11;
constexpr int kGraph = 11;
constexpr int kToolbar = 21;
constexpr int kGrid = 31;
constexpr int kSubPages = 3;

// A null entry in pages means that the sub-page does not exist; the loops over the pages skip it.
struct ControlPageState {
    MethodRecord* copy = nullptr;
    HWND pages[kSubPages] = {};
};
ControlPageState g_control;

// What is needed to build one tab: the untranslated label, the dialog template and its procedure.
struct SubPage {
    const wchar_t* label;
    int templateId;
    DLGPROC proc;
};
// The position here is the tab index, the index into g_control.pages and the number
// MDL_InitialControlTab returns, so reordering the rows means changing that function too.
const SubPage kSubPageTable[kSubPages] = {
    {L"Time table", IDD_MDL_TIMETABLE, MDL_TimeTablePageProc},
    {L"Fraction table", IDD_MDL_FRACTION, MDL_FractionTablePageProc},
    {L"Actions", IDD_MDL_ACTIONS, MDL_ActionTablePageProc},
};

// Falls back to 1.0 for a scale that is zero or negative, so that sizes multiplied by it do not
// collapse.
void ScreenScale(double* sx, double* sy) {
    UTL_GetScreenScale(sx, sy);
    if (*sx <= 0) *sx = 1.0;
    if (*sy <= 0) *sy = 1.0;
}

// Hides the other pages before showing the chosen one, so two never overlap on screen. An index
// outside the table, such as the -1 that TCM_GETCURSEL gives without a selection, hides them all.
void ShowSubPage(HWND page, int index) {
    for (int i = 0; i < kSubPages; ++i)
        if (g_control.pages[i] && i != index) ShowWindow(g_control.pages[i], SW_HIDE);
    if (index >= 0 && index < kSubPages && g_control.pages[index]) {
        ShowWindow(g_control.pages[index], SW_SHOW);
        // Tells the page that it is now visible, after ShowWindow, so that it can react in its
        // shown state.
        SendMessageW(g_control.pages[index], MDLM_PAGESHOWN, 0, 0);
        InvalidateRect(g_control.pages[index], nullptr, TRUE);
    }
    (void)page;
}

// Builds the tabs first, then the pages, then fits the pages, because the fit measures the
// finished tab strip. The first tab is chosen from what the method already contains.
void InitControlPage(HWND page, MethodRecord* copy) {
    if (copy) g_control.copy = copy;
    TR_TranslateDialog(page);
    double sx, sy;
    ScreenScale(&sx, &sy);
    HWND tab = GetDlgItem(page, kTab);
    SendMessageW(tab, TCM_SETPADDING, 0, MAKELPARAM(int(6 * sx), int(8 * sy)));
    for (int i = 0; i < kSubPages; ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        // The cast only satisfies the structure's type; the tab control reads the text on
        // insertion and does not write to it.
        item.pszText = const_cast<LPWSTR>(TR_GetTextW(kSubPageTable[i].label));
        SendMessageW(tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    for (int i = 0; i < kSubPages; ++i) {
        g_control.pages[i] = nullptr;
        if (!kSubPageTable[i].proc) continue;
        HWND sub = CreateDialogParamW(MDL_Instance(), MAKEINTRESOURCEW(kSubPageTable[i].templateId), page,
                                      kSubPageTable[i].proc, reinterpret_cast<LPARAM>(g_control.copy));
        if (!sub) continue;
        // With the template id as its window id, the page can be found by GetDlgItem on the
        // control page.
        SetWindowLongPtrW(sub, GWL_ID, kSubPageTable[i].templateId);
        ShowWindow(sub, SW_HIDE);
        g_control.pages[i] = sub;
    }
    MDL_FitControlPages(tab, kSubPages, g_control.pages);
    const int first = MDL_InitialControlTab(g_control.copy ? &g_control.copy->control : nullptr);
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the page must be shown by an explicit call.
    SendMessageW(tab, TCM_SETCURSEL, first, 0);
    ShowSubPage(page, first);
    SendMessageW(page, MDLM_RELOAD, 0, 0);
}

void Relay(UINT message, WPARAM wParam, LPARAM lParam) {
    for (HWND sub : g_control.pages)
        if (sub) SendMessageW(sub, message, wParam, lParam);
}

// Asks all existing pages to commit, even after one has refused, then brings the first refusing
// page to the front. The caller must set the int behind lParam to 0 beforehand, or the first page
// would be taken as refusing. With lParam 0 no refusal is seen and the tab stays as it is.
void Commit(HWND page, WPARAM wParam, LPARAM lParam) {
    auto* code = reinterpret_cast<int*>(lParam);
    int refused = -1;
    for (int i = 0; i < kSubPages; ++i) {
        if (!g_control.pages[i]) continue;
        SendMessageW(g_control.pages[i], MDLM_COMMIT, wParam, lParam);
        // The pages share one code, so it stays nonzero for the pages after the refusing one; the
        // test on refused keeps the first index.
        if (code && *code && refused < 0) refused = i;
    }
    if (refused < 0) return;
    SendDlgItemMessageW(page, kTab, TCM_SETCURSEL, refused, 0);
    ShowSubPage(page, refused);
}

// ---- Time table page --------------------------------------------------------------------

struct TimeTableState {
    MethodRecord* copy = nullptr;
    // Private copy of the program that PerformRow reads the grid into; initialised with the page
    // and cleared when it is destroyed.
    ControlConfig scratch{};
    // List handed to the grid fill; created with MDL_FreeListItem as its release function, emptied
    // on each rebuild and destroyed with the page.
    ItemList* store = nullptr;
    // Nonzero when the page was opened on a paused method: the rows already run are locked, and
    // properties and table operations are refused.
    int pausedEditing = 0;
    // Index of the first row that may be changed. It stays 0 unless the method is paused, so the
    // comparisons against it then lock nothing.
    uint32_t firstEditable = 0;
};
TimeTableState g_tt;

HWND Grid(HWND page) { return GetDlgItem(page, kGrid); }
HWND Bar(HWND page) { return GetDlgItem(page, kToolbar); }

// Run time in minutes, set from outside through MDL_SetRunMinutes. It decides the first editable
// row, the check of future rows and the time passed to the curve drawing.
double g_runMinutes = 0.0;

double ElapsedMinutes() { return g_runMinutes; }

// The first argument of button is a position in icons, not an icon id: 5 selects 98 for auto sort.
// Auto sort and interval are check buttons, whose state ToolbarState sets.
void CreateToolbar(HWND page) {
    auto button = [](int image, int command, BYTE style) {
        TBBUTTON b{};
        b.iBitmap = image;
        b.idCommand = command;
        b.fsState = style == BTNS_SEP ? 0 : TBSTATE_ENABLED;
        b.fsStyle = style;
        return b;
    };
    const int icons[] = {91, 92, 93, 94, 95, 98, 101};
    const TBBUTTON buttons[] = {
        button(0, MDL_CMD_ADDROW, BTNS_BUTTON),     button(1, MDL_CMD_INSERTROW, BTNS_BUTTON),
        button(2, MDL_CMD_REMOVEROW, BTNS_BUTTON),  button(3, MDL_CMD_REMOVEALL, BTNS_BUTTON),
        button(0, 0, BTNS_SEP),                     button(4, MDL_CMD_PROPERTIES, BTNS_BUTTON),
        button(0, 0, BTNS_SEP),                     button(5, MDL_CMD_AUTOSORT, BTNS_CHECK),
        button(0, 0, BTNS_SEP),                     button(6, MDL_CMD_INTERVAL, BTNS_CHECK),
    };
    MDL_FillPageToolbar(Bar(page), icons, 7, buttons, sizeof buttons / sizeof buttons[0]);
}

// The graph takes the top third, the toolbar its fixed height and the grid the rest. With height
// 600 and a bar of 30, the graph gets 200 and the grid starts at 230 with 370. A page too low for
// both gives the grid height 0 instead of a negative one.
void LayoutTimeTable(HWND page, int width, int height) {
    double sx, sy;
    ScreenScale(&sx, &sy);
    const int barHeight = MDL_ToolbarHeight();
    const int graphHeight = height / 3;
    if (HWND g = GetDlgItem(page, kGraph)) MoveWindow(g, 0, 0, width, graphHeight, TRUE);
    if (HWND b = Bar(page)) MoveWindow(b, 0, graphHeight, width, barHeight, TRUE);
    if (HWND t = Grid(page)) {
        const int top = graphHeight + barHeight;
        MoveWindow(t, 0, top, width, height > top ? height - top : 0, TRUE);
    }
}

// Row 0xFFFFFFFF means no selection. Callers must test any as well, since that value would pass a
// check such as sel < firstEditable.
uint32_t SelectedRow(HWND grid, bool* any) {
    TableCellPos pos{};
    SendMessageW(grid, VSLM_TABLE_GETSEL, reinterpret_cast<WPARAM>(&pos), 0);
    *any = pos.row != 0xFFFFFFFFu;
    return pos.row;
}

// The remove buttons change only when the grid reports its size, which it signals by 0. The check
// buttons follow the stored flags, not the last click.
void ToolbarState(HWND page) {
    HWND bar = Bar(page);
    uint32_t rows = 0, cols = 0;
    if (SendMessageW(Grid(page), VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows),
                     reinterpret_cast<LPARAM>(&cols)) == 0) {
        SendMessageW(bar, TB_ENABLEBUTTON, MDL_CMD_REMOVEROW, rows ? TRUE : FALSE);
        SendMessageW(bar, TB_ENABLEBUTTON, MDL_CMD_REMOVEALL, rows ? TRUE : FALSE);
    }
    SendMessageW(bar, TB_CHECKBUTTON, MDL_CMD_AUTOSORT, MDL_GetAutoSort() ? TRUE : FALSE);
    SendMessageW(bar, TB_CHECKBUTTON, MDL_CMD_INTERVAL, MDL_GetIntervalMode() ? TRUE : FALSE);
}

// Hands over the grid along with the configuration, so the drawing has access to edits not yet
// committed.
void DrawCurves(HWND page) {
    if (g_tt.copy) MDL_DrawProgramCurves(GetDlgItem(page, kGraph), &g_tt.copy->control, Grid(page), ElapsedMinutes());
}

// Common end of commands that change rows. Sorting comes first, so that the redraw and the curves
// see the final row order.
void FinishGridChange(HWND page) {
    HWND grid = Grid(page);
    SendMessageW(grid, VSLM_TABLE_SORT, static_cast<WPARAM>(-1), 0);
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
    DrawCurves(page);
    SendMessageW(page, MDLM_TT_TOOLBARSTATE, 0, 0);
}

// Discards the grid's content and fills it again from the working copy, so edits not committed
// before are lost. The list is emptied before the fill, which receives it again.
void Rebuild(HWND page) {
    HWND grid = Grid(page);
    MethodRecord* copy = g_tt.copy;
    if (!copy) return;
    SendMessageW(grid, VSLM_TABLE_CLEAR, 0, 0);
    if (g_tt.store) LST_Clear(g_tt.store);
    uint32_t bad = 0;
    CTL_BindColumns(&copy->control, &copy->devices, &bad);
    MDL_FillTimeTableGrid(grid, &copy->control, &copy->devices, g_tt.store);
    MDL_SetAutoSort(grid, MDL_GetAutoSort());
    // The fill shows the table in the current view already.
    DrawCurves(page);
    // The clear removed the locked rows along with the others, so the lock has to be set again
    // after the fill.
    if (g_tt.pausedEditing) MDL_LockRows(grid, 1, g_tt.firstEditable);
    if (!MDL_HasRight(USRA_METHOD)) EnumChildWindows(page, MDL_DisableChildProc, 0);
    SendMessageW(page, MDLM_TT_TOOLBARSTATE, 0, 0);
}

int Box(HWND page, const wchar_t* text, UINT type) {
    return MessageBoxW(page, TR_GetTextW(text), TR_GetTextW(L"Warning"), type);
}

// Moves the grid into the working copy. A refusal is written to the int behind lParam when there
// is one; without the method right the page returns at once and refuses nothing. A nonzero quiet
// skips only the auto sort question, while the other warnings still appear.
void CommitTimeTable(HWND page, WPARAM quiet, LPARAM lParam) {
    if (!MDL_HasRight(USRA_METHOD) || !g_tt.copy) return;
    auto* code = reinterpret_cast<int*>(lParam);
    HWND grid = Grid(page);
    MethodRecord* copy = g_tt.copy;
    if (g_tt.pausedEditing) {
        // Only rows from firstEditable on are open to change, and their times are checked against
        // the run time before anything is read into the copy.
        if (!MDL_CheckFutureRows(grid, g_tt.firstEditable, ElapsedMinutes())) {
            Box(page, L"Some time in future row has already passed. Please, correct such time!",
                MB_OK | MB_ICONWARNING);
            if (code) *code = MDL_REFUSE_CONTENT;
            return;
        }
        SendMessageW(page, MDLM_TT_AUTOSORT, 1, 0);
        SendMessageW(page, MDLM_TT_INTERVAL, 0, 0);
    } else {
        // The interval view is switched off before the grid is read. The handler also unchecks its
        // button, so the user finds the view off after a commit.
        SendMessageW(page, MDLM_TT_INTERVAL, 0, 0);
        if (!quiet && !MDL_GetAutoSort()) {
            if (Box(page, L"Auto sort should be enabled! Do you want to do that?", MB_YESNO | MB_ICONWARNING) != IDYES) {
                if (code) *code = MDL_REFUSE_AUTOSORT;
                return;
            }
            // The flag is set before the message because the message only sorts the grid and
            // updates the button; it does not store the flag.
            MDL_SetAutoSortFlag(1);
            SendMessageW(page, MDLM_TT_AUTOSORT, 1, 0);
        }
    }
    // The working copy is written before it is checked, so after a refusal below it already holds
    // the grid's content.
    MDL_ReadTimeTableGrid(grid, &copy->control, &copy->devices);
    uint32_t bad = 0;
    if (!CTL_CheckTable(&copy->control, &copy->devices, &bad)) {
        Box(page,
            L"Control functions are not configured correctly!\nPlease, recheck configuration of control's columns "
            L"or devices configuration.",
            MB_OK | MB_ICONWARNING);
        if (code) *code = MDL_REFUSE_CONTENT;
        return;
    }
    // Runs last, because it compares the autostop time with the row times just read.
    if (MDL_CorrectAutostop(&copy->analysis, &copy->control))
        Box(page, L"Autostop was corrected for maximal control time.", MB_OK | MB_ICONWARNING);
}

// Runs the selected row at once on the station's devices, from a checked
// copy of the grid; the working copy stays as it is.
void PerformRow(HWND page, uint32_t row) {
    MethodRecord* copy = g_tt.copy;
    MethodRecord* station = MDL_GetStationMethod();
    if (!copy || !station) return;
    // The scratch starts as a copy of the configuration and then takes the grid's rows, so unsaved
    // edits take part. A failure at any step ends the method before a device is addressed.
    if (CTL_Copy(&copy->control, &g_tt.scratch, 0) != 0) return;
    if (MDL_ReadTimeTableGrid(Grid(page), &g_tt.scratch, &copy->devices) != 0) return;
    uint32_t bad = 0;
    if (!CTL_CheckTable(&g_tt.scratch, &copy->devices, &bad)) return;
    HWND window = GetWindow(MDL_GetFrameWindow(), GW_OWNER);
    // The devices are the station's, not the working copy's: the table was checked against the
    // copy's devices but acts on the running method's.
    CTL_ApplyRow(&g_tt.scratch, static_cast<int32_t>(row), &station->devices, window, MDL_PostControlAction);
}

// Carries out one command from toolbar, menu or key. The limits are checked here again, since a
// key reaches this point without the menu's greying. Cases that change rows break to
// FinishGridChange; the others return.
void Command(HWND page, int id) {
    HWND grid = Grid(page);
    MethodRecord* copy = g_tt.copy;
    if (!copy) return;
    uint32_t cols = 0;
    const uint32_t rows = MDL_GridRows(grid, &cols);
    bool any = false;
    const uint32_t sel = SelectedRow(grid, &any);
    switch (id) {
        case MDL_CMD_INSERTROW:
            // Without a selection or with an empty grid there is nothing to insert before, so the
            // command falls through and appends a row.
            if (any && rows) {
                if (sel < g_tt.firstEditable) return;
                SendMessageW(grid, VSLM_TABLE_INSERTROWS, sel, 1);
                MDL_CheckNewRow(grid, &copy->control, &copy->devices, sel);
                MDL_MarkQuickRows(grid, sel, 1, 1);
                break;
            }
            [[fallthrough]];
        case MDL_CMD_ADDROW: {
            SendMessageW(grid, VSLM_TABLE_INSERTROWS, rows, 1);
            // The count is read again after the insertion: with 4 rows before, the new row has
            // index 4.
            const uint32_t last = MDL_GridRows(grid) - 1;
            MDL_CheckNewRow(grid, &copy->control, &copy->devices, last);
            MDL_MarkQuickRows(grid, last, 1, 1);
            break;
        }
        case MDL_CMD_REMOVEROW:
            if (!rows || !any || sel < g_tt.firstEditable) return;
            SendMessageW(grid, VSLM_TABLE_DELETEROWS, sel, 1);
            break;
        case MDL_CMD_PROPERTIES:
            if (g_tt.pausedEditing) return;
            // A quiet commit puts the grid's edits into the copy before the dialog opens on it;
            // otherwise the reload afterwards would throw them away.
            SendMessageW(page, MDLM_COMMIT, 1, 0);
            DialogBoxParamW(MDL_Instance(), MAKEINTRESOURCEW(IDD_MDL_CTLPROPS), page, MDL_ControlPropertiesDlgProc,
                            reinterpret_cast<LPARAM>(copy));
            SendMessageW(page, MDLM_RELOAD, 1, 0);
            return;
        case MDL_CMD_SPECIAL:
            // The dialog receives the grid alone and not the first editable row, so it stays
            // closed while rows are locked.
            if (g_tt.pausedEditing) return;
            DialogBoxParamW(MDL_Instance(), MAKEINTRESOURCEW(IDD_MDL_TABLEOPS), page, MDL_TableOperationsDlgProc,
                            reinterpret_cast<LPARAM>(grid));
            if (rows) MDL_MarkQuickRows(grid, 0, rows, 1);
            break;
        case MDL_CMD_PERFORM:
            if ((copy->state == MSTATE_READY || copy->state == MSTATE_PAUSED) && rows && any && sel >= g_tt.firstEditable)
                PerformRow(page, sel);
            return;
        case MDL_CMD_REMOVEALL:
            if (!rows || !DFL_ConfirmEraseAllRows(page)) return;
            // Locked rows survive: with 8 rows and firstEditable 3, five rows are deleted starting
            // at index 3.
            if (rows > g_tt.firstEditable)
                SendMessageW(grid, VSLM_TABLE_DELETEROWS, g_tt.firstEditable, rows - g_tt.firstEditable);
            break;
        default: return;
    }
    FinishGridChange(page);
}

// Opens the menu at the clicked point, with commands greyed by row count, lock and method state.
// The choice arrives later as WM_COMMAND with lParam 0.
void ShowPopup(HWND page, const TableNotify* nm) {
    uint32_t cols = 0;
    const uint32_t rows = MDL_GridRows(Grid(page), &cols);
    if (nm->hitKind == THK_NONE || !cols) return;
    if (g_tt.pausedEditing && nm->row < g_tt.firstEditable) return;
    HMENU bar = LoadMenuW(MDL_Instance(), MAKEINTRESOURCEW(IDR_MDL_TABLEMENU));
    if (!bar) return;
    HMENU menu = GetSubMenu(bar, 0);
    MDL_AddTableMenuKeys(menu, 6);
    const bool locked = nm->row < g_tt.firstEditable;
    const uint16_t state = g_tt.copy ? g_tt.copy->state : MSTATE_OFFLINE;
    auto grey = [menu](UINT id, bool off) { EnableMenuItem(menu, id, MF_BYCOMMAND | (off ? MF_GRAYED : MF_ENABLED)); };
    grey(MDL_CMD_INSERTROW, locked);
    grey(MDL_CMD_REMOVEROW, !rows || locked);
    grey(MDL_CMD_REMOVEALL, !rows);
    grey(MDL_CMD_PROPERTIES, g_tt.pausedEditing != 0);
    grey(MDL_CMD_SPECIAL, g_tt.pausedEditing != 0);
    grey(MDL_CMD_PERFORM, !(rows && !locked && (state == MSTATE_READY || state == MSTATE_PAUSED)));
    POINT pt{nm->x, nm->y};
    // The notification's point is relative to the grid, while TrackPopupMenu expects screen
    // coordinates.
    ClientToScreen(Grid(page), &pt);
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, page, nullptr);
    // The popup belongs to the loaded bar, so destroying the bar releases both.
    DestroyMenu(bar);
}

// Prepares scratch, grid, graph, toolbar and list before the first reload, which uses them. Auto
// sort starts on at each opening, while the interval view comes from the settings, or off without
// settings.
void InitTimeTable(HWND page, MethodRecord* copy) {
    g_tt = TimeTableState{};
    g_tt.copy = copy;
    CTL_Init(&g_tt.scratch);
    TR_TranslateDialog(page);
    HWND grid = Grid(page);
    MDL_SetupPageGrid(grid);
    const ProgramSettings* settings = SET_GetCurrent();
    MDL_SetupCurveGraph(GetDlgItem(page, kGraph));
    CreateToolbar(page);
    g_tt.store = LST_Create(MDL_FreeListItem);
    MDL_SetAutoSortFlag(1);
    MDL_SetIntervalMode(grid, settings ? settings->IntervalMode : 0);
    SendMessageW(page, MDLM_RELOAD, 0, 0);
    // Done after the reload, so that the rows exist when they are locked. The elapsed time must
    // already be set here, because it fixes the first editable row for the life of the page.
    if (copy && copy->state == MSTATE_PAUSED) {
        g_tt.pausedEditing = 1;
        g_tt.firstEditable = CTL_FindRowByTime(&copy->control, ElapsedMinutes());
        // Locked rows are known by index only, so sorting stays off during paused editing, with
        // its button disabled, until the commit sorts the grid.
        MDL_SetAutoSortFlag(0);
        SendMessageW(page, MDLM_TT_AUTOSORT, 0, 0);
        SendMessageW(Bar(page), TB_ENABLEBUTTON, MDL_CMD_PROPERTIES, FALSE);
        SendMessageW(Bar(page), TB_ENABLEBUTTON, MDL_CMD_AUTOSORT, FALSE);
        MDL_LockRows(grid, 1, g_tt.firstEditable);
    }
}

}  // namespace

// Must be called before the page is created for a paused method, since the first editable row is
// worked out only then.
void MDL_SetRunMinutes(double minutes) { g_runMinutes = minutes; }

// Uses the icon size from the settings, as MDL_FillPageToolbar does, so the height matches the
// icons; without settings both pass 0.
int MDL_ToolbarHeight() { return UTL_ToolbarHeight(SET_GetCurrent() ? SET_GetCurrent()->IconSize : 0); }

void MDL_FillPageToolbar(HWND bar, const int* icons, int iconCount, const TBBUTTON* buttons, int count) {
    UTL_FillToolbar(bar, nullptr, SET_GetCurrent() ? SET_GetCurrent()->IconSize : 0, icons, iconCount, buttons, count);
}

void MDL_FreePageToolbar(HWND bar) { UTL_FreeToolbarImages(bar); }

// Gives a page's grid the look of the dialog: button-face background, no border, margin or title.
// Rows are emphasized unless the settings say otherwise.
void MDL_SetupPageGrid(HWND grid) {
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_BORDER, 0);
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_MARGIN, 0);
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_ENTERMOVE, 1);
    const ProgramSettings* settings = SET_GetCurrent();
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHASIZE, settings ? settings->EmphasizeRows : 1);
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHCOLOR, 0xD9D9D9);
}

// Picks the first tab by content, the time table winning over the others. No columns or rows but 3
// fraction entries gives 1; only a module gives 2; an empty or null configuration gives 0.
int MDL_InitialControlTab(const ControlConfig* config) {
    if (!config) return 0;
    if (config->columnCount || config->rowCount) return 0;
    if (LST_Count(config->fraction.entries)) return 1;
    if (config->module) return 2;
    return 0;
}

// Places the pages inside the tab control, below its labels. It must run again after each resize;
// null pages are skipped, so it also works before they are created.
void MDL_FitControlPages(HWND tab, int count, HWND* pages) {
    if (!tab || !pages) return;
    double sx, sy;
    ScreenScale(&sx, &sy);
    RECT client{}, items{};
    GetClientRect(tab, &client);
    GUI_GetTabItemsRect(tab, &items);
    // Height of the label strip plus a small gap. At scale 1 with labels 24 high this is 26, so a
    // page starts 28 below the tab's top and is 31 lower than the tab.
    const int a = int(2 * sy) + (items.bottom - items.top);
    const int w = client.right - client.left, h = client.bottom - client.top;
    RECT tabRect{};
    GetWindowRect(tab, &tabRect);
    POINT origin{tabRect.left, tabRect.top};
    // The pages are children of the tab's parent, not of the tab, so their position has to be in
    // the parent's coordinates.
    ScreenToClient(GetParent(tab), &origin);
    for (int i = 0; i < count; ++i) {
        if (!pages[i]) continue;
        MoveWindow(pages[i], origin.x + int(2 * sx), origin.y + int(2 * sx) + a, w - int(6 * sx),
                   h - a - int(5 * sx), TRUE);
    }
}

// Raises an enabled autostop time that lies before the last timed row and returns 1 if it did.
// Rows at 0, 5 and 12 with autostop 10 give 12.1; autostop 12 is left alone. Quick rows are
// ignored because their time does not count here.
int MDL_CorrectAutostop(AnalysisSettings* analysis, const ControlConfig* config) {
    if (!analysis || !config || !analysis->AutostopEnable || !config->rowCount) return 0;
    double m = 0;
    for (uint32_t i = 0; i < config->rowCount; ++i)
        if (config->rows[i].kind != CTLROW_QUICK && config->rows[i].time > m) m = config->rows[i].time;
    if (m > 0 && m > analysis->AutostopTime) {
        analysis->AutostopTime = m + 0.1;
        return 1;
    }
    return 0;
}

// Handles the tab strip itself and passes reload and enable on to the pages. Commit takes its own
// path, since a refusal also has to change the tab.
INT_PTR CALLBACK MDL_ControlPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: InitControlPage(page, reinterpret_cast<MethodRecord*>(lParam)); return FALSE;
        case WM_SIZE: {
            HWND tab = GetDlgItem(page, kTab);
            MoveWindow(tab, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            MDL_FitControlPages(tab, kSubPages, g_control.pages);
            return TRUE;
        }
        case WM_NOTIFY: {
            auto* nm = reinterpret_cast<NMHDR*>(lParam);
            if (nm && nm->idFrom == kTab && nm->code == TCN_SELCHANGE)
                ShowSubPage(page, static_cast<int>(SendDlgItemMessageW(page, kTab, TCM_GETCURSEL, 0, 0)));
            return TRUE;
        }
        case MDLM_PAGESHOWN:
            ShowSubPage(page, static_cast<int>(SendDlgItemMessageW(page, kTab, TCM_GETCURSEL, 0, 0)));
            return TRUE;
        case MDLM_RELOAD:
        case MDLM_ENABLE: Relay(message, wParam, lParam); return TRUE;
        case MDLM_COMMIT: Commit(page, wParam, lParam); return TRUE;
        case WM_HELP: MDL_ShowHelp(MDL_HELP_CONTROL); return TRUE;
        // A parent gets WM_DESTROY before its children, so the handles are dropped while the pages
        // still exist; the system then destroys them and they release their own state.
        case WM_DESTROY: g_control = ControlPageState{}; return FALSE;
        case WM_CLOSE:
        case WM_HSCROLL:
        case WM_VSCROLL: return TRUE;
        default: return FALSE;
    }
}

// Ties the page's messages to the helpers above. The MDLM_TT messages are sent by the page to
// itself, so view changes from buttons, commits and setup run through one place.
INT_PTR CALLBACK MDL_TimeTablePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: InitTimeTable(page, reinterpret_cast<MethodRecord*>(lParam)); return FALSE;
        case WM_DESTROY:
            // The grid goes first, so it no longer exists when the list and the scratch
            // configuration are released.
            if (HWND grid = Grid(page)) DestroyWindow(grid);
            MDL_FreePageToolbar(Bar(page));
            CTL_Clear(&g_tt.scratch, 0);
            if (g_tt.store) LST_Destroy(g_tt.store);
            g_tt = TimeTableState{};
            return FALSE;
        case WM_SIZE: LayoutTimeTable(page, LOWORD(lParam), HIWORD(lParam)); return TRUE;
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (!hdr) return TRUE;
            if (hdr->idFrom == kGrid && static_cast<int>(hdr->code) == VSLN_TABLE_RBUTTONDOWN) {
                ShowPopup(page, reinterpret_cast<const TableNotify*>(lParam));
            } else if (hdr->idFrom == kGrid && static_cast<int>(hdr->code) == VSLN_TABLE_CELLCHANGED && g_tt.copy) {
                const auto* nm = reinterpret_cast<const TableNotify*>(lParam);
                // The edited row is checked first, then its quick marking is renewed and the
                // curves are drawn, so both follow the checked values.
                MDL_CheckEditedRow(Grid(page), &g_tt.copy->control, &g_tt.copy->devices, nm->row, nm->column);
                MDL_MarkQuickRows(Grid(page), nm->row, 1, 1);
                DrawCurves(page);
            }
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // A nonzero lParam means that a control sent the command, here the toolbar. Ordinary
            // buttons are sent again with lParam 0, the form that menu and keys use.
            if (lParam) {
                if (id == MDL_CMD_AUTOSORT || id == MDL_CMD_INTERVAL) {
                    // A check button has already toggled itself when its command arrives, so its
                    // present state is the wanted one.
                    const int on = SendMessageW(Bar(page), TB_ISBUTTONCHECKED, id, 0) ? 1 : 0;
                    if (id == MDL_CMD_AUTOSORT) MDL_SetAutoSortFlag(on);
                    SendMessageW(page, id == MDL_CMD_AUTOSORT ? MDLM_TT_AUTOSORT : MDLM_TT_INTERVAL, on, 0);
                } else {
                    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, 0), 0);
                }
                return TRUE;
            }
            Command(page, id);
            return TRUE;
        }
        case WM_SYSKEYDOWN: {
            // WM_SYSKEYDOWN already stands for Alt being held, so comparing the key code is
            // enough; for letters it equals the capital letter.
            for (const ShortcutKey& k : kTableKeys)
                if (k.key == wParam) {
                    SendMessageW(page, WM_COMMAND, MAKEWPARAM(k.command, 0), 0);
                    return TRUE;
                }
            return FALSE;
        }
        case WM_HELP: MDL_ShowHelp(MDL_HELP_TIMETABLE); return TRUE;
        case MDLM_PAGESHOWN: return TRUE;
        case MDLM_RELOAD: Rebuild(page); return TRUE;
        case MDLM_COMMIT: CommitTimeTable(page, wParam, lParam); return TRUE;
        case MDLM_ENABLE: {
            MDL_EnablePageGrid(Grid(page), wParam ? 1 : 0, static_cast<uint32_t>(lParam));
            EnableWindow(Bar(page), wParam ? TRUE : FALSE);
            return TRUE;
        }
        case MDLM_TT_TOOLBARSTATE: ToolbarState(page); return TRUE;
        case MDLM_TT_AUTOSORT:
        case MDLM_TT_INTERVAL: {
            HWND grid = Grid(page);
            int button = MDL_CMD_AUTOSORT;
            if (message == MDLM_TT_AUTOSORT) {
                MDL_SetAutoSort(grid, static_cast<int>(wParam));
            } else {
                button = MDL_CMD_INTERVAL;
                MDL_SetIntervalMode(grid, static_cast<int>(wParam));
                // Switching the interval view is followed by a new sort when auto sort is on.
                if (MDL_GetAutoSort()) MDL_SetAutoSort(grid, 1);
            }
            SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
            DrawCurves(page);
            // The message may come from a commit or the setup instead of a click, so the button is
            // brought into line here.
            SendMessageW(Bar(page), TB_CHECKBUTTON, button, wParam ? TRUE : FALSE);
            return TRUE;
        }
        case WM_CLOSE:
        case WM_HSCROLL:
        case WM_VSCROLL: return TRUE;
        default: return FALSE;
    }
}

// Limits count to the table's size: 4 adds the first four keys, and 10 adds all six.
void MDL_AddTableMenuKeys(HMENU menu, int count) {
    const int n = static_cast<int>(std::size(kTableKeys));
    SET_AddShortcutsToMenu(menu, count < n ? count : n, kTableKeys);
}
