/*
 * Edits the fraction table in the working copy's control configuration and previews it over a
 * signal from a text file. Init prepares the controls and a hidden simulation window; Reload
 * copies the configuration into the controls, and Commit goes the opposite way and validates.
 * Hints ties the controls together: the chosen signal sets the unit of the start and stop values,
 * the collector the vial range and C/W options. The configuration holds minutes and unconverted
 * signal values while the grid shows display units, so filling and reading need the same
 * conversion. Simulate sends a scratch configuration to the simulation window, which draws each
 * fraction as a line.
 */
#include "methoddlg/fraction_page.h"

#include <cwchar>
#include <memory>
#include <string>

#include "datawin/data_files.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/driver_registry.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "methoddlg/control_page.h"
#include "methoddlg/control_sources.h"
#include "methoddlg/devices_page.h"
#include "methoddlg/method_dialog.h"
#include "methoddlg/time_table_grid.h"
#include "model/control_config.h"
#include "model/fraction_table.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "services/text_import.h"
#include "services/user_accounts.h"
#include "veltar/resources/methoddlg_res.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Control ids of the page. Those from kFlow to kCollector take input, except kDelayTime and kStep,
// which show derived text.
constexpr int kFlow = 12, kDelay = 13, kDelayTime = 14, kTimeBase = 15, kUseCW = 16, kWasteMove = 17,
              kContinual = 18, kVialFrom = 21, kVialTo = 22, kStep = 23, kSignal = 32, kCollector = 33,
              kMessage = 34, kGeneral = 11, kInOut = 31, kToolbar = 40, kGrid = 41;
// Columns in order: name, begin, end, volume, mode, start value, stop value, unit, limit. Column,
// the fill and read functions and MDL_InitFirstFraction use these indices as plain numbers, so a
// new column has to be entered in each of them.
constexpr uint32_t kColumns = 9;
constexpr uint32_t kUnitColumn = 7;

// One static instance, set up by Init and cleared by Destroy. conversion belongs to the chosen
// input signal, sim is the simulation window owned by the page, and paused keeps four controls
// locked whenever the page is enabled again.
struct FractionPageState {
    MethodRecord* copy = nullptr;
    UnitConversion conversion{};
    HWND sim = nullptr;
    int paused = 0;
};
FractionPageState g_fr;

// A scale of zero or below becomes 1, so that a multiplied size cannot collapse to nothing.
void ScreenScale(double* sx, double* sy) {
    UTL_GetScreenScale(sx, sy);
    if (*sx <= 0) *sx = 1.0;
    if (*sy <= 0) *sy = 1.0;
}

// Without a station the unit is -1, which is handed on to the UNIT functions as it is.
int TimeUnit() {
    const MdlStation* st = MDL_GetStation();
    return st ? st->timeUnit : -1;
}

HWND Grid(HWND page) { return GetDlgItem(page, kGrid); }
HWND Bar(HWND page) { return GetDlgItem(page, kToolbar); }

// ---- Cell lists -----------------------------------------------------------------------------

struct ModeText {
    // value is what a table entry stores as its mode; text is the key for the translation, looked
    // up in BuildLists.
    int value;
    const wchar_t* text;
};
constexpr ModeText kModes[] = {{FRC_MODE_TIME, L"collect all"},     {FRC_MODE_LEVEL, L"level"},
                               {FRC_MODE_SLOPE, L"slope"},          {FRC_MODE_SLOPE_LEVEL, L"level-level"},
                               {FRC_MODE_SLOPE_SLOPE, L"slope-slope"}, {FRC_MODE_MANUAL, L"manual"}};
constexpr int kModeCount = sizeof kModes / sizeof kModes[0];
// Limits run from -FRC_LIMIT_MAX to +FRC_LIMIT_MAX with zero between them; a maximum of 2 would
// give the 5 entries W2, W1, --, C1 and C2.
constexpr int kLimitCount = 2 * FRC_LIMIT_MAX + 1;

// The lists the grid's columns point at; rebuilt at every fill so that the
// mode texts follow the language.
struct CellLists {
    TableListItem modeItems[kModeCount]{};
    TableListItem limitItems[kLimitCount]{};
    // Four characters hold a letter, two digits and the terminator, so the limits have to stay
    // below 100.
    wchar_t limitTexts[kLimitCount][4]{};
    TableValueList modes{};
    TableValueList limits{};
};
// Static because the grid's columns keep pointing at modes and limits after the fill has returned.
CellLists g_lists;

// Must run before Column sets up columns 4 and 8, which refer to the two lists completed at its
// end.
void BuildLists() {
    for (int i = 0; i < kModeCount; ++i) {
        g_lists.modeItems[i] = TableListItem{};
        g_lists.modeItems[i].value.v.u = static_cast<uint32_t>(kModes[i].value);
        g_lists.modeItems[i].text = TR_GetTextW(kModes[i].text);
    }
    for (int i = 0; i < kLimitCount; ++i) {
        // Index 0 is the lowest limit and index FRC_LIMIT_MAX is zero. The sign goes into the
        // letter: -3 is shown as W3 and 3 as C3, while the item's value keeps the signed number.
        const int v = i - FRC_LIMIT_MAX;
        if (v < 0) PLT_swprintf(g_lists.limitTexts[i], 4, L"W%d", -v);
        else if (v > 0) PLT_swprintf(g_lists.limitTexts[i], 4, L"C%d", v);
        else PLT_swprintf(g_lists.limitTexts[i], 4, L"--");
        g_lists.limitItems[i] = TableListItem{};
        g_lists.limitItems[i].value.v.i = v;
        g_lists.limitItems[i].text = g_lists.limitTexts[i];
    }
    g_lists.modes = TableValueList{kModeCount, g_lists.modeItems};
    g_lists.limits = TableValueList{kLimitCount, g_lists.limitItems};
}

const wchar_t* UnitName(const UnitConversion* c) { return c && c->unit ? c->unit : L""; }

// Shown and Stored are inverses: the fill uses the first, the read the second. A null or invalid
// conversion returns the value unchanged, so both must be given the same conversion or the stored
// values shift.
double Shown(const UnitConversion* c, double v) {
    if (c && c->valid) UNIT_Apply(c, &v);
    return v;
}
double Stored(const UnitConversion* c, double v) {
    if (c && c->valid) UNIT_Unapply(c, &v);
    return v;
}

// Describes one grid column. The index decides about lists and limits, while the flags from the
// caller say which limits are given; the width is for scale 1 and is scaled here.
void Column(HWND grid, uint32_t index, const wchar_t* header, int width, uint32_t type, uint8_t align,
            uint8_t format = 0, uint8_t flags = 0, COLORREF text = 0) {
    double sx, sy;
    ScreenScale(&sx, &sy);
    TableColumnInfo c{};
    c.mask = TCI_HEADER | TCI_VALUESPEC | TCI_WIDTH | TCI_VISIBLE | TCI_TEXTCOLOR;
    c.visible = 1;
    c.width = static_cast<uint32_t>(width * sx);
    c.textColor = text;
    PLT_swprintf(c.header, 128, L"%s", header);
    c.spec.type = type;
    c.spec.align = align;
    c.spec.format = format;
    c.spec.flags = flags;
    if (index == 4) {
        c.spec.display = TDK_LIST;
        c.spec.list = &g_lists.modes;
    } else if (index == 8) {
        c.spec.display = TDK_LIST;
        c.spec.list = &g_lists.limits;
    } else if (index == 1 || index == 2) {
        // The grid holds times in the station's unit, so the lower limit of zero minutes is
        // converted too.
        c.spec.min.v.d = UNIT_MinutesToUnit(TimeUnit(), 0.0);
    } else if (index == 3) {
        c.spec.min.v.d = FRC_VOL_MIN;
        c.spec.max.v.d = FRC_VOL_MAX;
    }
    SendMessageW(grid, VSLM_TABLE_SETCOL, index, reinterpret_cast<LPARAM>(&c));
}

// ---- Page ------------------------------------------------------------------------------------

int Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0; }
void Check(HWND page, int id, int on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }

// Returns the item's data, not its position. The "None" entry carries -1, the same value as an
// empty selection, so callers need a single test for nothing chosen.
int32_t ComboData(HWND page, int id) {
    HWND combo = GetDlgItem(page, id);
    const LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (sel == CB_ERR) return -1;
    return static_cast<int32_t>(SendMessageW(combo, CB_GETITEMDATA, sel, 0));
}

void DelayLabel(HWND page) {
    const double flow = UTL_GetValidatedDouble(GetDlgItem(page, kFlow));
    const double delay = UTL_GetValidatedDouble(GetDlgItem(page, kDelay));
    // Volume over flow per minute gives minutes, times 60 gives seconds: a delay of 0.5 at a flow
    // of 2 shows 15 s. Without a positive flow the text has a question mark and nothing is
    // divided.
    const std::wstring text = flow > 0 ? PLT_FormatW(L"(%g s)", delay * 60.0 / flow) : std::wstring(L"(? s)");
    SetDlgItemTextW(page, kDelayTime, text.c_str());
}

// A null text clears the message line.
void SetMessage(HWND page, const wchar_t* text) {
    SendDlgItemMessageW(page, kMessage, VSLM_SETPROP, VSLP_STATIC_TEXT,
                        reinterpret_cast<LPARAM>(text ? TR_GetTextW(text) : L""));
    InvalidateRect(GetDlgItem(page, kMessage), nullptr, TRUE);
}

// Brings the dependent controls into line with the chosen signal, collector and C/W box. It
// changes just the page; the copy gets the result at the next Commit. It reads both combo boxes,
// so they have to be filled first.
void Hints(HWND page) {
    MethodRecord* copy = g_fr.copy;
    if (!copy) return;
    const int32_t collector = ComboData(page, kCollector);
    const int32_t signal = ComboData(page, kSignal);
    MDL_GetSignalConversion(&copy->devices, signal, &g_fr.conversion);
    // Rewrites the unit texts but not the numbers. A start value of 5 stays 5 after another signal
    // is chosen and from then on means 5 of the new unit.
    MDL_SetFractionUnits(Grid(page), &g_fr.conversion);
    // Defaults for a page without a collector: every vial number is allowed, in steps of 1.
    uint32_t from = 0, to = 0xFFFFFFFFu, step = 1;
    int32_t cw = 1;
    if (collector >= 0) FRC_GetCollectorRange(static_cast<uint32_t>(collector), &copy->devices, &from, &to, &step, &cw);
    for (int id : {kVialFrom, kVialTo})
        UTL_ChangeValidation(GetDlgItem(page, id), (VNT_UINT << 16) | VSF_MINSET | VSF_MAXSET, from, to);
    SetDlgItemTextW(page, kStep, PLT_FormatW(L"(by step %d)", static_cast<int>(step)).c_str());
    const bool canCW = cw != FRC_CW_NONE;
    // The collector box serves as the sign that the page is unlocked. While it is disabled, by a
    // lock or by a paused method, the hints below may still clear check marks but enable nothing.
    const bool editable = IsWindowEnabled(GetDlgItem(page, kCollector)) != 0;
    if (!canCW) Check(page, kUseCW, 0);
    if (editable) EnableWindow(GetDlgItem(page, kUseCW), canCW ? TRUE : FALSE);
    // Read after the box may have been cleared above, so a collector without C/W support counts as
    // not using it.
    const int useCW = Checked(page, kUseCW);
    // Moving to waste needs the C/W valve. With collector and valve the waste box is free, and the
    // message asks for a signal if none is chosen; with a collector alone it is cleared and
    // locked. Without a collector the C/W box by itself decides.
    if (collector >= 0 && canCW && useCW) {
        SetMessage(page, signal < 0 ? L"No input signal selected." : nullptr);
        if (editable) EnableWindow(GetDlgItem(page, kWasteMove), TRUE);
    } else if (collector >= 0) {
        SetMessage(page, L"Not using a C/W valve can limit fraction capabilities.");
        Check(page, kWasteMove, 0);
        if (editable) EnableWindow(GetDlgItem(page, kWasteMove), FALSE);
    } else {
        SetMessage(page, L"No fraction collector selected.");
        if (!useCW) Check(page, kWasteMove, 0);
        if (editable) EnableWindow(GetDlgItem(page, kWasteMove), useCW ? TRUE : FALSE);
    }
}

// The two remove buttons need at least one row; the add and insert buttons are left alone.
void ToolbarState(HWND page) {
    const uint32_t rows = MDL_GridRows(Grid(page));
    SendMessageW(Bar(page), TB_ENABLEBUTTON, MDL_CMD_REMOVEROW, rows ? TRUE : FALSE);
    SendMessageW(Bar(page), TB_ENABLEBUTTON, MDL_CMD_REMOVEALL, rows ? TRUE : FALSE);
}

void Reload(HWND page) {
    MethodRecord* copy = g_fr.copy;
    if (!copy) return;
    const FractionConfig& fc = copy->control.fraction;
    UTL_SetValidatedDouble(GetDlgItem(page, kFlow), fc.FlowRate);
    UTL_SetValidatedDouble(GetDlgItem(page, kDelay), fc.DelayVolume);
    UTL_SetValidatedDouble(GetDlgItem(page, kTimeBase), fc.TimeBase);
    UTL_SetValidatedValue(GetDlgItem(page, kVialFrom), fc.VialFrom, 0);
    UTL_SetValidatedValue(GetDlgItem(page, kVialTo), fc.VialTo, 0);
    Check(page, kUseCW, fc.UseCW);
    // The waste mark is shown just together with C/W, whatever the copy holds, which is the rule
    // Hints applies as well.
    Check(page, kWasteMove, fc.WasteMove && fc.UseCW);
    EnableWindow(GetDlgItem(page, kWasteMove), fc.UseCW ? TRUE : FALSE);
    Check(page, kContinual, fc.ContinualMode);
    // The combo boxes select the stored signal number and collector index. A value that no entry
    // carries leaves "None" selected.
    MDL_FillSignalCombo(GetDlgItem(page, kSignal), &copy->devices, fc.SID);
    MDL_FillCollectorCombo(GetDlgItem(page, kCollector), &copy->devices, fc.FCID);
    // Has to precede the fill, which converts the start and stop values with it.
    MDL_GetSignalConversion(&copy->devices, fc.SID, &g_fr.conversion);
    MDL_FillFractionGrid(Grid(page), fc.entries, &g_fr.conversion);
    DelayLabel(page);
    // Sent after the combo boxes are filled, since Hints takes signal and collector from them.
    SendMessageW(page, MDLM_FR_HINTS, 0, 0);
    // Placed after the hints, which can enable boxes again for a user without the method right.
    if (!MDL_HasRight(USRA_METHOD)) EnumChildWindows(page, MDL_DisableChildProc, 0);
    SendMessageW(page, MDLM_FR_TOOLBARSTATE, 0, 0);
}

// The settings as the edits and boxes show them.
void ReadSettings(HWND page, FractionConfig* fc) {
    fc->FlowRate = UTL_GetValidatedDouble(GetDlgItem(page, kFlow));
    fc->DelayVolume = UTL_GetValidatedDouble(GetDlgItem(page, kDelay));
    fc->TimeBase = UTL_GetValidatedDouble(GetDlgItem(page, kTimeBase));
    fc->VialFrom = UTL_GetValidatedUInt(GetDlgItem(page, kVialFrom));
    fc->VialTo = UTL_GetValidatedUInt(GetDlgItem(page, kVialTo));
    fc->UseCW = Checked(page, kUseCW);
    fc->WasteMove = Checked(page, kWasteMove);
    fc->ContinualMode = Checked(page, kContinual);
}

// A user without the method right changes nothing. Otherwise the page is written straight into the
// copy and checked afterwards, so refused settings are in the copy too and the user corrects them
// from there.
void Commit(HWND page, LPARAM lParam) {
    MethodRecord* copy = g_fr.copy;
    if (!copy || !MDL_HasRight(USRA_METHOD)) return;
    FractionConfig& fc = copy->control.fraction;
    ReadSettings(page, &fc);
    // Signal and collector are stored as a number and an index, with -1 for "None".
    fc.SID = ComboData(page, kSignal);
    fc.FCID = ComboData(page, kCollector);
    // Taken from the signal just stored, so the numbers in the grid are converted back with the
    // unit shown beside them.
    MDL_GetSignalConversion(&copy->devices, fc.SID, &g_fr.conversion);
    MDL_ReadFractionGrid(Grid(page), fc.entries, &g_fr.conversion);
    if (!FRC_Validate(&fc, &copy->devices)) {
        MessageBoxW(page,
                    TR_GetTextW(L"Fraction table is not configured correctly!\nPlease, recheck configuration of "
                                L"input/output or devices configuration."),
                    TR_GetTextW(L"Warning"), MB_OK | MB_ICONWARNING);
        // Written for a refusal alone, so the sender has to preset the value; the pointer may be
        // null.
        if (auto* code = reinterpret_cast<int*>(lParam)) *code = MDL_REFUSE_CONTENT;
    }
}

// Hands what the page shows to the simulation window, start and stop values
// as shown.
void Simulate(HWND page) {
    // A local configuration, so a preview does not alter the copy. It has to be released by
    // FRC_Free on the way out.
    FractionConfig scratch{};
    if (FRC_Init(&scratch) != 0) return;
    ReadSettings(page, &scratch);
    UNIT_InitConversion(&g_fr.conversion);
    g_fr.conversion.valid = 0;
    MDL_ReadFractionGrid(Grid(page), scratch.entries, &g_fr.conversion);
    // SendMessageW waits until the window has made its own copy, which is why the scratch can be
    // freed right after it.
    if (g_fr.sim) SendMessageW(g_fr.sim, MDLM_FR_HINTS, 0, reinterpret_cast<LPARAM>(&scratch));
    FRC_Free(&scratch);
    // A window already visible stays where the user put it. A hidden one is placed one pixel to
    // the right of the frame, at the same top and with its size unchanged.
    if (!g_fr.sim || IsWindowVisible(g_fr.sim)) return;
    RECT frame{}, own{};
    if (GetWindowRect(MDL_GetFrameWindow(), &frame) && GetWindowRect(g_fr.sim, &own))
        MoveWindow(g_fr.sim, frame.right + 1, frame.top, own.right - own.left, own.bottom - own.top, FALSE);
    ShowWindow(g_fr.sim, SW_SHOW);
}

// Gets commands from the menu, the Alt keys, the toolbar and the simulation button. Those that
// change rows end with a redraw and a new toolbar state; the others return earlier.
void Command(HWND page, int id) {
    HWND grid = Grid(page);
    const uint32_t rows = MDL_GridRows(grid);
    TableCellPos sel{};
    SendMessageW(grid, VSLM_TABLE_GETSEL, reinterpret_cast<WPARAM>(&sel), 0);
    // The grid reports 0xFFFFFFFF when no cell is selected. Inserting and removing a row need a
    // selected one, while adding works on an empty table too.
    const bool any = sel.row != 0xFFFFFFFFu && sel.row < rows;
    switch (id) {
        case MDL_CMD_INSERTROW:
            if (!any) return;
            // The new row goes in at the selected row's index; adding uses the row count as index
            // and so appends.
            SendMessageW(grid, VSLM_TABLE_INSERTROWS, sel.row, 1);
            break;
        case MDL_CMD_ADDROW: SendMessageW(grid, VSLM_TABLE_INSERTROWS, rows, 1); break;
        case MDL_CMD_REMOVEROW:
            if (!rows || !any) return;
            SendMessageW(grid, VSLM_TABLE_DELETEROWS, sel.row, 1);
            break;
        case MDL_CMD_REMOVEALL:
            // Removing everything asks first and can be declined, unlike the removal of one row.
            if (!rows || !DFL_ConfirmEraseAllRows(page)) return;
            SendMessageW(grid, VSLM_TABLE_DELETEROWS, 0, rows);
            break;
        case MDL_CMD_SIM: Simulate(page); return;
        default: return;
    }
    // Takes effect just when the insertion has produced the table's first row.
    if (id == MDL_CMD_ADDROW || id == MDL_CMD_INSERTROW) MDL_InitFirstFraction(grid, &g_fr.conversion);
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
    SendMessageW(page, MDLM_FR_TOOLBARSTATE, 0, 0);
}

// A click outside the grid's parts, or in a grid without columns, opens no menu.
void ShowPopup(HWND page, const TableNotify* nm) {
    if (nm->hitKind == THK_NONE || !nm->columnCount) return;
    HMENU bar = LoadMenuW(MDL_Instance(), MAKEINTRESOURCEW(IDR_MDL_TABLEMENU));
    if (!bar) return;
    HMENU menu = GetSubMenu(bar, 0);
    MDL_AddTableMenuKeys(menu, 4);
    const bool rows = MDL_GridRows(Grid(page)) != 0;
    EnableMenuItem(menu, MDL_CMD_ADDROW, MF_BYCOMMAND | MF_ENABLED);
    EnableMenuItem(menu, MDL_CMD_INSERTROW, MF_BYCOMMAND | MF_ENABLED);
    EnableMenuItem(menu, MDL_CMD_REMOVEROW, MF_BYCOMMAND | (rows ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, MDL_CMD_REMOVEALL, MF_BYCOMMAND | (rows ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, MDL_CMD_PROPERTIES, MF_BYCOMMAND | MF_GRAYED);
    POINT pt{nm->x, nm->y};
    ClientToScreen(Grid(page), &pt);
    // The chosen item arrives at the page as WM_COMMAND with a zero lParam, which the page
    // procedure hands to Command.
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, page, nullptr);
    // The popup is a submenu of bar, so destroying bar releases both.
    DestroyMenu(bar);
}

// Stacks the two groups, the toolbar and the grid, which takes the remaining height. At scale 1
// the grid starts at 227 + bar + 1 and is height - 231 - bar - 1 high, so it ends 4 pixels above
// the lower edge.
void Layout(HWND page, int width, int height) {
    double sx, sy;
    ScreenScale(&sx, &sy);
    const int bar = MDL_ToolbarHeight();
    auto place = [page](int id, double x, double y, double w, double h) {
        // In a very small window the remainders turn negative; they are set to 0 before the move.
        if (HWND c = GetDlgItem(page, id)) MoveWindow(c, int(x), int(y), w > 0 ? int(w) : 0, h > 0 ? int(h) : 0, TRUE);
    };
    place(kGeneral, 4 * sx, 4 * sy, width - 8 * sx, 113 * sy);
    place(kInOut, 4 * sx, 121 * sy, width - 8 * sx, 102 * sy);
    place(kToolbar, 4 * sx, 227 * sy, width - 8 * sx, bar);
    place(kGrid, 4 * sx, 227 * sy + bar + 1, width - 8 * sx, height - 231 * sy - bar - 1);
}

// wParam of MDLM_ENABLE unlocks or locks the inputs; lParam is passed on to the grid alone.
void Enable(HWND page, WPARAM on, LPARAM locked) {
    for (int id : {kFlow, kDelay, kTimeBase, kVialFrom, kVialTo, kUseCW, kContinual, kSignal, kCollector, kToolbar})
        EnableWindow(GetDlgItem(page, id), on ? TRUE : FALSE);
    HWND waste = GetDlgItem(page, kWasteMove);
    if (on) {
        // The waste box follows the C/W rule and not the lock alone. Its own state is put into the
        // window's user data when the page is locked and read back here.
        EnableWindow(waste, GetWindowLongPtrW(waste, GWLP_USERDATA) ? TRUE : FALSE);
    } else {
        SetWindowLongPtrW(waste, GWLP_USERDATA, IsWindowEnabled(waste) ? 1 : 0);
        EnableWindow(waste, FALSE);
    }
    // The loop above has just enabled these four as well; for a paused method they are locked
    // again.
    if (on && g_fr.paused)
        for (int id : {kVialFrom, kSignal, kCollector, kUseCW}) EnableWindow(GetDlgItem(page, id), FALSE);
    MDL_EnablePageGrid(Grid(page), on ? 1 : 0, static_cast<uint32_t>(locked));
}

void CreateToolbar(HWND page) {
    auto button = [](int image, int command) {
        TBBUTTON b{};
        b.iBitmap = image;
        b.idCommand = command;
        b.fsState = TBSTATE_ENABLED;
        b.fsStyle = BTNS_BUTTON;
        return b;
    };
    // The first argument of each button below is a position in this array, so the order of icons
    // and buttons belongs together.
    const int icons[] = {91, 92, 93, 94};
    const TBBUTTON buttons[] = {button(0, MDL_CMD_ADDROW), button(1, MDL_CMD_INSERTROW), button(2, MDL_CMD_REMOVEROW),
                                button(3, MDL_CMD_REMOVEALL)};
    MDL_FillPageToolbar(Bar(page), icons, 4, buttons, 4);
}

// The order counts: state and validation come first, then toolbar and grid, then the reload that
// fills them, and last the lock for a paused method.
void Init(HWND page, MethodRecord* copy) {
    g_fr = FractionPageState{};
    g_fr.copy = copy;
    UNIT_InitConversion(&g_fr.conversion);
    TR_TranslateDialog(page);
    // The lower limit of 0.001 keeps an accepted flow positive, as the division in DelayLabel
    // needs.
    UTL_SetValidation(GetDlgItem(page, kFlow), (VNT_DOUBLE << 16) | 127u | VSF_MINSET, 0.001);
    UTL_SetValidation(GetDlgItem(page, kDelay), (VNT_DOUBLE << 16) | 127u);
    UTL_SetValidation(GetDlgItem(page, kTimeBase), (VNT_DOUBLE << 16) | 1u | VSF_MINSET | VSF_MAXSET, 0.1, 2000.0);
    // Starts with the widest range; Hints narrows it to the chosen collector.
    for (int id : {kVialFrom, kVialTo})
        UTL_SetValidation(GetDlgItem(page, id), (VNT_UINT << 16) | VSF_MINSET | VSF_MAXSET, 0, -1);
    HWND message = GetDlgItem(page, kMessage);
    SendMessageW(message, VSLM_SETPROP, VSLP_STATIC_FRAME, 0);
    SendMessageW(message, VSLM_SETPROP, VSLP_STATIC_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    // Colours are 0xBBGGRR, so this is red.
    SendMessageW(message, VSLM_SETPROP, VSLP_STATIC_TEXTCOLOR, 0x0000FF);
    SendMessageW(message, VSLM_SETPROP, VSLP_STATIC_ALIGN, 0);
    FontSpec font{};
    font.height = 14;
    font.weight = FW_NORMAL | VSLF_ITALIC;
    std::wcscpy(font.face, L"Arial");
    SendMessageW(message, VSLM_SETPROP, VSLP_STATIC_FONT, reinterpret_cast<LPARAM>(&font));
    SendMessageW(message, VSLM_SETPROP, VSLP_STATIC_TEXT, reinterpret_cast<LPARAM>(L""));
    CreateToolbar(page);
    HWND grid = Grid(page);
    MDL_SetupPageGrid(grid);
    // Created once with the page and then just shown and hidden, so its file and graph survive
    // closing it. Being modeless, it leaves the method dialog usable.
    g_fr.sim = CreateDialogParamW(MDL_Instance(), MAKEINTRESOURCEW(IDD_MDL_FRACTIONSIM), page, MDL_FractionSimDlgProc,
                                  reinterpret_cast<LPARAM>(copy));
    if (g_fr.sim) ShowWindow(g_fr.sim, SW_HIDE);
    SendMessageW(page, MDLM_RELOAD, 0, 0);
    // Comes after the reload because Hints may enable the C/W box. From then on the disabled
    // collector box makes Hints leave the enabled states alone.
    if (copy && copy->state == MSTATE_PAUSED) {
        g_fr.paused = 1;
        for (int id : {kVialFrom, kSignal, kCollector, kUseCW}) EnableWindow(GetDlgItem(page, id), FALSE);
    }
}

// Destroying the window runs its WM_DESTROY, which frees its SimState; after that the handle is
// cleared with the rest.
void Destroy() {
    if (g_fr.sim) DestroyWindow(g_fr.sim);
    g_fr = FractionPageState{};
}

}  // namespace

// ---- Lists and grid -----------------------------------------------------------------------------

int MDL_GetSignalConversion(const DeviceList* devices, int32_t n, UnitConversion* out) {
    // The result is set up before the other checks, so a call that returns 0 still leaves an empty
    // conversion to work with.
    if (!out) return 0;
    UNIT_InitConversion(out);
    if (!devices || n < 0) return 0;
    int32_t number = 0;
    for (int32_t d = 0; d < devices->count; ++d) {
        const DeviceContext* dev = devices->items[d];
        if (!dev) continue;
        for (uint16_t s = 0; s < dev->signalCount; ++s) {
            const SignalRecord& sig = dev->signals[s];
            if (sig.disabled) continue;
            // Counts enabled signals over all devices as MDL_ListSignals does, so n is the number
            // kept in SID. With two enabled signals in device 0, n = 2 is the first enabled one of
            // device 1.
            if (number++ != n) continue;
            if (sig.pidx >= dev->paramCount) return 0;
            const ParamRecord& p = dev->params[sig.pidx];
            *out = p.conversion;
            // Without a valid conversion the values stay as they are, but the parameter's own unit
            // is shown. The text is not copied, so the result must not outlive the device's
            // parameters.
            if (!out->valid) out->unit = p.unit;
            return 1;
        }
    }
    return 0;
}

// Builds the grid from nothing each time: lists, columns, headers, then one row per entry. The
// previous content and layout are dropped.
void MDL_FillFractionGrid(HWND grid, ItemList* entries, const UnitConversion* conversion) {
    if (!grid) return;
    double sx, sy;
    ScreenScale(&sx, &sy);
    // Comes first because the mode and limit columns are given pointers to these lists.
    BuildLists();
    const auto rows = static_cast<uint16_t>(LST_Count(entries));
    SendMessageW(grid, VSLM_TABLE_CLEAR, 0, 0);
    SendMessageW(grid, VSLM_TABLE_INSERTCOLS, 0, kColumns);
    if (rows) SendMessageW(grid, VSLM_TABLE_INSERTROWS, 0, rows);
    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_RESIZE | THI_FLAGS | THI_SIZE;
    ch.visible = 1;
    ch.resize = 1;
    ch.flags = THF_OWNTEXT;
    ch.height = static_cast<uint32_t>(48 * sy);
    SendMessageW(grid, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    TableRowHeaderInfo rh{};
    rh.mask = THI_VISIBLE | THI_SELECT | THI_RESIZE | THI_COPYROWS | THI_SORT;
    rh.visible = 1;
    rh.copyRows = 1;
    rh.sortColumn = -1;
    SendMessageW(grid, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));

    const int unit = TimeUnit();
    const uint8_t timeFormat = static_cast<uint8_t>(UNIT_TimeDecimals(unit) & TFMT_PRECISION);
    const wchar_t* timeName = UNIT_TimeUnitName(unit, 1);
    // The cut lengths fit the column header of 128 characters: 108 for the title, 2 for the line
    // break and bracket, 16 for the unit, 1 for the closing bracket and 1 for the terminator.
    const std::wstring begin = PLT_FormatW(L"%.*s\n[%.*s]", 108, TR_GetTextW(L"Begin time"), 16, timeName);
    const std::wstring end = PLT_FormatW(L"%.*s\n[%.*s]", 108, TR_GetTextW(L"End time"), 16, timeName);
    const std::wstring volume = PLT_FormatW(L"%s\n[ml]", TR_GetTextW(L"Fraction volume"));
    Column(grid, 0, TR_GetTextW(L"Name"), 80, TCT_STRING, TAL_LEFT);
    Column(grid, 1, begin.c_str(), 50, TCT_DOUBLE, TAL_RIGHT, timeFormat, TVF_MIN);
    Column(grid, 2, end.c_str(), 50, TCT_DOUBLE, TAL_RIGHT, timeFormat, TVF_MIN);
    Column(grid, 3, volume.c_str(), 60, TCT_DOUBLE, TAL_RIGHT, TFMT_G | 15, TVF_MIN | TVF_MAX);
    // The 0xBBGGRR colour makes the modes blue.
    Column(grid, 4, TR_GetTextW(L"Mode"), 90, TCT_UINT, TAL_CENTER, 0, 0, 0xCC0000);
    Column(grid, 5, TR_GetTextW(L"Start value"), 65, TCT_DOUBLE, TAL_RIGHT, TFMT_G | 15);
    Column(grid, 6, TR_GetTextW(L"Stop value"), 65, TCT_DOUBLE, TAL_RIGHT, TFMT_G | 15);
    // Read-only because the text follows from signal and mode; MDL_ReadFractionGrid skips this
    // column.
    Column(grid, 7, TR_GetTextW(L"Unit"), 45, TCT_STRING, TAL_LEFT, 0, TVF_READONLY);
    Column(grid, 8, TR_GetTextW(L"Frac. limit"), 40, TCT_INT, TAL_CENTER);

    uint32_t r = 0;
    // The row test keeps the loop inside the rows inserted above. An entry without data leaves its
    // row blank and still uses it up.
    for (ItemNode* node = entries ? entries->first : nullptr; node && r < rows; node = node->next, ++r) {
        const auto* e = static_cast<const FractionEntry*>(node->data);
        if (!e) continue;
        MDL_SetCellText(grid, 0, r, e->name);
        MDL_SetCellDouble(grid, 1, r, UNIT_MinutesToUnit(unit, e->stime));
        MDL_SetCellDouble(grid, 2, r, UNIT_MinutesToUnit(unit, e->ptime));
        MDL_SetCellDouble(grid, 3, r, e->vol);
        MDL_SetCellInt(grid, 4, r, static_cast<int32_t>(e->mode));
        MDL_SetCellDouble(grid, 5, r, Shown(conversion, e->sval));
        MDL_SetCellDouble(grid, 6, r, Shown(conversion, e->pval));
        // Reads the mode cell of the row to decide on the unit, so the mode has to be set before
        // it.
        MDL_SetFractionUnit(grid, r, conversion);
        MDL_SetCellInt(grid, 8, r, e->flimit);
    }
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
}

// Replaces the entries with the rows of the grid, times in minutes and values in the signal's
// stored unit. The conversion has to be the one the grid's numbers are meant in.
int MDL_ReadFractionGrid(HWND grid, ItemList* entries, const UnitConversion* conversion) {
    uint32_t columns = 0;
    const uint32_t rows = MDL_GridRows(grid, &columns);
    // Tested before the list is cleared, so a grid that has not been filled yet cannot wipe the
    // entries.
    if (columns < kColumns) return MDL_REFUSE_CONTENT;
    if (!entries) return ERROR_INVALID_HANDLE;
    LST_Clear(entries);
    const int unit = TimeUnit();
    for (uint32_t r = 0; r < rows; ++r) {
        FractionEntry e{};
        FRC_InitEntry(&e);
        // Removes the name given by FRC_InitEntry, so an empty cell does not inherit it.
        std::wmemset(e.name, 0, FRC_NAME_LEN);
        UTL_CopyFieldW(e.name, FRC_NAME_LEN, MDL_GetCellText(grid, 0, r).c_str());
        e.stime = UNIT_UnitToMinutes(unit, MDL_GetCellDouble(grid, 1, r));
        e.ptime = UNIT_UnitToMinutes(unit, MDL_GetCellDouble(grid, 2, r));
        e.vol = MDL_GetCellDouble(grid, 3, r);
        e.mode = static_cast<uint32_t>(MDL_GetCellInt(grid, 4, r));
        e.sval = Stored(conversion, MDL_GetCellDouble(grid, 5, r));
        e.pval = Stored(conversion, MDL_GetCellDouble(grid, 6, r));
        e.flimit = MDL_GetCellInt(grid, 8, r);
        // Brings typed values into the permitted ranges before the entry is stored, after the
        // conversion back.
        FRC_ClampEntry(&e);
        // On a failure the list keeps the rows read so far; the old entries are already gone.
        if (!LST_Append(entries, &e)) return ERROR_OUTOFMEMORY;
    }
    return 0;
}

// Writes the unit of one row and leaves the redraw to the caller, which spares a redraw per row
// when the whole column changes.
int MDL_SetFractionUnit(HWND grid, uint32_t row, const UnitConversion* conversion) {
    uint32_t columns = 0;
    MDL_GridRows(grid, &columns);
    if (columns < kColumns) return MDL_REFUSE_CONTENT;
    const int32_t mode = MDL_GetCellInt(grid, 4, row);
    // The slope modes compare a change per second, so mV becomes mV/s. The other modes,
    // "level-level" among them, show the plain unit.
    const bool slope = mode == FRC_MODE_SLOPE || mode == FRC_MODE_SLOPE_SLOPE;
    const std::wstring text = PLT_FormatW(L"%s%s", UnitName(conversion), slope ? L"/s" : L"");
    MDL_SetCellText(grid, kUnitColumn, row, text.c_str());
    return 0;
}

int MDL_SetFractionUnits(HWND grid, const UnitConversion* conversion) {
    uint32_t columns = 0;
    const uint32_t rows = MDL_GridRows(grid, &columns);
    if (columns < kColumns) return MDL_REFUSE_CONTENT;
    for (uint32_t r = 0; r < rows; ++r) MDL_SetFractionUnit(grid, r, conversion);
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
    return 0;
}

void MDL_InitFirstFraction(HWND grid, const UnitConversion* conversion) {
    uint32_t columns = 0;
    // Exactly one row after an insertion means the table was empty before. In a longer table the
    // new row stays as the grid made it.
    if (MDL_GridRows(grid, &columns) != 1 || columns <= 7) return;
    const int unit = TimeUnit();
    MDL_SetCellText(grid, 0, 0, L"Fraction");
    // The presets are given in minutes, from 0 to 10, and converted to the station's unit for
    // display.
    MDL_SetCellDouble(grid, 1, 0, UNIT_MinutesToUnit(unit, 0.0));
    MDL_SetCellDouble(grid, 2, 0, UNIT_MinutesToUnit(unit, 10.0));
    MDL_SetCellDouble(grid, 3, 0, 1.0);
    MDL_SetCellInt(grid, 4, 0, FRC_MODE_TIME);
    MDL_SetCellDouble(grid, 5, 0, 0.0);
    MDL_SetCellDouble(grid, 6, 0, 0.0);
    // The plain unit is right here because the preset mode is not a slope mode.
    MDL_SetCellText(grid, kUnitColumn, 0, UnitName(conversion));
    MDL_SetCellInt(grid, 8, 0, 0);
}

// Fills the box with "None" and the enabled signals, each carrying its number. "None" is selected
// first, so an unknown sid or a failed list creation ends there.
void MDL_FillSignalCombo(HWND combo, const DeviceList* devices, int32_t sid) {
    if (!combo) return;
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(L"None")));
    SendMessageW(combo, CB_SETITEMDATA, at, static_cast<LPARAM>(-1));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    ItemList* signals = LST_Create(MDL_SignalRefProc);
    if (!signals) return;
    MDL_ListSignals(signals, devices);
    for (ItemNode* node = signals->first; node; node = node->next) {
        const auto* ref = static_cast<const SignalRef*>(node->data);
        wchar_t name[MDL_SOURCE_NAME_LEN];
        MDL_FormatSourceName(name, MDL_SOURCE_NAME_LEN, ref, 1);
        at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        // The number is attached to the position that CB_ADDSTRING returned, and ComboData later
        // reads it back as the SID.
        SendMessageW(combo, CB_SETITEMDATA, at, ref->number);
        if (ref->number == sid) SendMessageW(combo, CB_SETCURSEL, at, 0);
    }
    LST_Destroy(signals);
}

// Works like the signal box, but the item data is the device's index in the list, which is what
// FCID stores.
void MDL_FillCollectorCombo(HWND combo, const DeviceList* devices, int32_t fcid) {
    if (!combo) return;
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(L"None")));
    SendMessageW(combo, CB_SETITEMDATA, at, static_cast<LPARAM>(-1));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    if (!devices) return;
    for (int32_t d = 0; d < devices->count; ++d) {
        const DeviceContext* dev = devices->items[d];
        // A valve can serve as collector too; either kind must provide OpFcInfo, or it is not
        // offered.
        if (!dev || !(dev->typeMask & (DEVT_FRACTION | DEVT_VALVE)) || !dev->ops.OpFcInfo) continue;
        const wchar_t* label = DEV_GetLabel(dev);
        const std::wstring text = PLT_FormatW(L"%.*s::%s", 64, label ? label : L"", DEV_GetLinkText(dev, 0));
        at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(combo, CB_SETITEMDATA, at, d);
        if (d == fcid) SendMessageW(combo, CB_SETCURSEL, at, 0);
    }
}

// Keeps the chosen items of both combo boxes while their lists are rebuilt.
static void RefillCombos(HWND page) {
    if (!g_fr.copy) return;
    // Both choices are read before the boxes are emptied. They are a number and an index, so the
    // same position is selected again, and one that no longer exists falls back to "None".
    const int32_t signal = ComboData(page, kSignal);
    const int32_t collector = ComboData(page, kCollector);
    MDL_FillSignalCombo(GetDlgItem(page, kSignal), &g_fr.copy->devices, signal);
    MDL_FillCollectorCombo(GetDlgItem(page, kCollector), &g_fr.copy->devices, collector);
}

INT_PTR CALLBACK MDL_FractionTablePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: Init(page, reinterpret_cast<MethodRecord*>(lParam)); return FALSE;
        case WM_DESTROY:
            // A window gets WM_DESTROY before its children are destroyed, so the edits and the
            // toolbar can still be reached here.
            for (int id : {kFlow, kDelay, kTimeBase, kVialFrom, kVialTo}) UTL_RemoveValidation(GetDlgItem(page, id));
            MDL_FreePageToolbar(Bar(page));
            Destroy();
            return FALSE;
        case WM_SIZE: Layout(page, LOWORD(lParam), HIWORD(lParam)); return TRUE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (!hdr || hdr->idFrom != kGrid) return TRUE;
            const auto* nm = reinterpret_cast<const TableNotify*>(lParam);
            // A right click opens the menu. A change in the mode column renews the row's unit,
            // because the "/s" depends on the mode.
            if (static_cast<int>(hdr->code) == VSLN_TABLE_RBUTTONDOWN) ShowPopup(page, nm);
            else if (static_cast<int>(hdr->code) == VSLN_TABLE_CELLCHANGED && nm->column == 4)
                MDL_SetFractionUnit(Grid(page), nm->row, &g_fr.conversion);
            return TRUE;
        }
        case WM_SYSKEYDOWN: {
            const int command = wParam == 'A' ? MDL_CMD_ADDROW : wParam == 'I' ? MDL_CMD_INSERTROW
                                : wParam == 'R' ? MDL_CMD_REMOVEROW : 0;
            if (!command) return FALSE;
            SendMessageW(page, WM_COMMAND, MAKEWPARAM(command, 0), 0);
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            // EN_UPDATE comes while the user types, so the delay in seconds follows each change of
            // flow or delay volume.
            if ((id == kFlow || id == kDelay) && code == EN_UPDATE) {
                DelayLabel(page);
            } else if (((id == kSignal || id == kCollector) && code == CBN_SELCHANGE) ||
                       (id == kUseCW && code == BN_CLICKED)) {
                // Goes through a message and not a direct call, the same way Reload and
                // MDLM_PAGESHOWN renew the hints.
                SendMessageW(page, MDLM_FR_HINTS, 0, 0);
            } else if (lParam && id >= MDL_CMD_ADDROW && id <= MDL_CMD_REMOVEALL &&
                       reinterpret_cast<HWND>(lParam) == Bar(page)) {
                // A toolbar click carries the bar's handle in lParam. It is sent again with zero,
                // so the second pass takes the branch below; the handle is compared so that other
                // controls with an id in this range are not taken for commands.
                SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, 0), 0);
            } else if (!lParam || id == MDL_CMD_SIM) {
                // Reached by commands without a control handle and by the simulation button, which
                // does carry one.
                Command(page, id);
            }
            return TRUE;
        }
        case WM_HELP: MDL_ShowHelp(MDL_HELP_FRACTION); return TRUE;
        case MDLM_PAGESHOWN:
            // The device list may have changed on another page since this one was shown, so both
            // boxes are rebuilt before the hints read them.
            RefillCombos(page);
            SendMessageW(page, MDLM_FR_HINTS, 0, 0);
            return TRUE;
        case MDLM_RELOAD: Reload(page); return TRUE;
        case MDLM_COMMIT: Commit(page, lParam); return TRUE;
        case MDLM_ENABLE: Enable(page, wParam, lParam); return TRUE;
        case MDLM_FR_HINTS: Hints(page); return TRUE;
        case MDLM_FR_TOOLBARSTATE: ToolbarState(page); return TRUE;
        case WM_CLOSE:
        case WM_HSCROLL:
        case WM_VSCROLL: return TRUE;
        default: return FALSE;
    }
}

// ---- Simulation window ------------------------------------------------------------------------

namespace {

constexpr int kSimPath = 12, kSimBrowse = 13, kSimGraph = 15, kSimGroup = 11;
constexpr LPARAM kSimMargins = 0x320000;  // 0 per mille in x, 50 in y

// The file the simulation reads, kept for the whole run of the program.
std::wstring& SimPath() {
    static std::wstring path = L"methods/data_sim0.txt";
    return path;
}

// The path is the combo box's text and its one item.
void ShowSimPath(HWND dialog) {
    HWND combo = GetDlgItem(dialog, 12);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(SimPath().c_str()));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    SetWindowTextW(combo, SimPath().c_str());
}

// Belongs to one simulation window: created in WM_INITDIALOG, kept in DWLP_USER and deleted in
// WM_DESTROY. The first plot of the graph shows the arrays in data without a copy, so that plot
// has to go before data is freed.
struct SimState {
    MethodRecord* copy = nullptr;
    MeasData data{};
    FractionConfig scratch{};
};

// Null before WM_INITDIALOG has stored the pointer and after WM_DESTROY has cleared it; the
// drawing and loading functions test for that.
SimState* Sim(HWND dialog) { return reinterpret_cast<SimState*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

void GraphProp(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, id, value); }

// Sets the fixed look of the graph once; the data come later through LoadSimFile and DrawWindows.
void SetupSimGraph(HWND graph) {
    GraphProp(graph, VSLP_GRAPH_TITLEVISIBLE, 0);
    GraphProp(graph, VSLP_GRAPH_MONOCHROME, 0);
    GraphProp(graph, VSLP_GRAPH_NOREDUCE, 0);
    GraphProp(graph, VSLP_GRAPH_BORDER, 0);
    GraphProp(graph, VSLP_GRAPH_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    GraphProp(graph, VSLP_GRAPH_MARGIN, 0);
    GraphProp(graph, VSLP_GRAPH_AREACOLOR, 0xFFFFFF);
    GraphProp(graph, VSLP_GRAPH_LEGEND, 0);
    GraphProp(graph, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(TR_TranslateDevText(L"time [min]")));
    GraphProp(graph, VSLP_GRAPH_XLABELVISIBLE, 1);
    GraphProp(graph, VSLP_GRAPH_YLABELVISIBLE, 0);
    GraphProp(graph, VSLP_GRAPH_XGRID, 0);
    GraphProp(graph, VSLP_GRAPH_YGRID, 0);
    GraphProp(graph, VSLP_GRAPH_ZOOMFRAME, 1);
    GraphProp(graph, VSLP_GRAPH_ZOOMMARGINS, kSimMargins);
}

// Takes the path from the combo box and not from SimPath, so the box has to be up to date before
// the call.
void LoadSimFile(HWND dialog) {
    SimState* st = Sim(dialog);
    if (!st) return;
    HWND graph = GetDlgItem(dialog, kSimGraph);
    wchar_t typed[MAX_PATH] = {};
    GetDlgItemTextW(dialog, kSimPath, typed, MAX_PATH);
    wchar_t path[MAX_PATH] = {};
    UTL_AbsPathFromModule(typed, path);
    // Plot 0 is the signal, and the lines of the fractions follow it. This removes just the
    // signal, and it must happen before the arrays it shows are freed.
    if (SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0) > 0) SendMessageW(graph, VSLM_GRAPH_DELETEPLOTS, 0, 1);
    // The import fills the record afresh and would lose what it held.
    CH_Free(&st->data);
    GraphPlotInfo plot{};
    plot.mask = VSLGP_VISIBLE | VSLGP_DATA | VSLGP_LINE | VSLGP_MARKER;
    plot.visible = 1;
    plot.lineWidth = 0.6;
    plot.lineColor = 0x0000FF;
    // If the path is empty, the import fails or the file has no plot, the plot is inserted without
    // data. Position 0 is thus still taken by the signal, which DrawWindows relies on.
    if (path[0] && IMP_LoadTextFile(path, &st->data, 0) == 0 && st->data.plotSet.plotCount > 0) {
        const PlotRecord& first = st->data.plotSet.plots[0];
        plot.data = GraphPlotData{0, first.count, first.x, first.y};
    }
    SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, 0, reinterpret_cast<LPARAM>(&plot));
    SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 3, kSimMargins);
    SendMessageW(graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

void Browse(HWND dialog) {
    wchar_t initial[MAX_PATH] = {};
    // The dialog opens at the present file, which needs an absolute path.
    UTL_AbsPathFromModule(SimPath().c_str(), initial);
    wchar_t file[MAX_PATH] = {};
    UTL_CopyTextW(file, MAX_PATH, initial);
    // The filter is a list of zero-terminated pairs ended by an empty string. The zeros are added
    // as single characters because a literal would be cut at the first one.
    const std::wstring filter = std::wstring(TR_GetTextW(L"Text file")) + L" (*.txt;*.csv)" + L'\0' + L"*.txt;*.csv" +
                                L'\0' + L'\0';
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dialog;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    // OFN_NOCHANGEDIR keeps the program's current directory whatever folder the user visits.
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn)) return;
    wchar_t relative[MAX_PATH] = {};
    // A path that cannot be expressed relative to the program is kept in full.
    if (UTL_RelPathToModule(file, relative) != 0) UTL_CopyTextW(relative, MAX_PATH, file);
    SimPath() = relative;
    // Has to precede the load, which reads the path from the box.
    ShowSimPath(dialog);
    LoadSimFile(dialog);
}

// The fraction windows as lines over the recorded signal.
void DrawWindows(HWND dialog, const FractionConfig* fc) {
    SimState* st = Sim(dialog);
    if (!st || !fc) return;
    // The sender frees its configuration as soon as the message returns, so the window draws from
    // its own copy.
    FRC_Copy(fc, &st->scratch);
    HWND graph = GetDlgItem(dialog, kSimGraph);
    const LRESULT plots = SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0);
    // Removes the lines of the previous call and keeps plot 0, the signal. With 4 plots, 3 are
    // deleted from position 1.
    if (plots > 1) SendMessageW(graph, VSLM_GRAPH_DELETEPLOTS, 1, plots - 1);
    for (ItemNode* node = st->scratch.entries ? st->scratch.entries->first : nullptr; node; node = node->next) {
        const auto* e = static_cast<const FractionEntry*>(node->data);
        if (!e) continue;
        // Each line runs from the begin to the end time, in minutes as the graph's axis is
        // labelled. The height stays 0 unless the mode has a level.
        double x[2] = {e->stime, e->ptime};
        double y[2] = {0, 0};
        COLORREF colour = 0x000000;
        // Colours are 0xBBGGRR. A level is a flat blue line at the start value, and
        // FRC_MODE_SLOPE_LEVEL a blue line from start to stop value. The slope modes are green and
        // manual is grey, both at zero, since a slope is no height on the signal's axis;
        // collecting everything stays black at zero.
        switch (e->mode) {
            case FRC_MODE_LEVEL:
                y[0] = y[1] = e->sval;
                colour = 0xFF0000;
                break;
            case FRC_MODE_SLOPE:
            case FRC_MODE_SLOPE_SLOPE: colour = 0x00FF00; break;
            case FRC_MODE_SLOPE_LEVEL:
                y[0] = e->sval;
                y[1] = e->pval;
                colour = 0xFF0000;
                break;
            case FRC_MODE_MANUAL: colour = 0x808080; break;
            default: break;
        }
        GraphPlotInfo plot{};
        plot.mask = VSLGP_VISIBLE | VSLGP_DATA | VSLGP_LINE | VSLGP_MARKER;
        plot.visible = 1;
        plot.data = GraphPlotData{1, 2, x, y};
        plot.lineWidth = 0.6;
        plot.lineColor = colour;
        SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&plot));
    }
    SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 1, kSimMargins);
    SendMessageW(graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

// The buttons keep their distance from the right edge and the path takes what is left. At scale 1
// the path ends at width - 140, the browse button spans width - 136 to width - 101 and IDOK starts
// at width - 97.
void SimLayout(HWND dialog, int width, int height) {
    double sx, sy;
    ScreenScale(&sx, &sy);
    auto place = [dialog](int id, double x, double y, double w, double h) {
        if (HWND c = GetDlgItem(dialog, id))
            MoveWindow(c, int(x), int(y), w > 0 ? int(w) : 0, h > 0 ? int(h) : 0, TRUE);
    };
    place(kSimGroup, 4 * sx, 4 * sy, width - 8 * sx, 52 * sy);
    place(kSimPath, 12 * sx, 24 * sy, width - 152 * sx, 24 * sy);
    place(kSimBrowse, width - 136 * sx, 24 * sy, 35 * sx, 24 * sy);
    place(IDOK, width - 97 * sx, 24 * sy, 85 * sx, 24 * sy);
    // The graph ends 32 pixels above the lower edge at scale 1, which leaves room for the 24 pixel
    // button below it.
    place(kSimGraph, 4 * sx, 60 * sy, width - 8 * sx, height - 92 * sy);
    place(IDCANCEL, width - 89 * sx, height - 28 * sy, 85 * sx, 24 * sy);
}

}  // namespace

INT_PTR CALLBACK MDL_FractionSimDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* st = new (std::nothrow) SimState;
            if (!st) {
                EndDialog(dialog, -1);
                return FALSE;
            }
            st->copy = reinterpret_cast<MethodRecord*>(lParam);
            CH_Init(&st->data);
            FRC_Init(&st->scratch);
            // Stored before the first load, because LoadSimFile finds the state through Sim and
            // does nothing without it.
            SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(st));
            TR_TranslateDialog(dialog);
            ShowSimPath(dialog);
            SetupSimGraph(GetDlgItem(dialog, kSimGraph));
            LoadSimFile(dialog);
            return TRUE;
        }
        case WM_DESTROY:
            if (SimState* st = Sim(dialog)) {
                // The signal plot shows the record's arrays in place.
                SendMessageW(GetDlgItem(dialog, kSimGraph), VSLM_GRAPH_CLEAR, 0, 0);
                CH_Free(&st->data);
                FRC_Free(&st->scratch);
                delete st;
                // Cleared so that messages still arriving during destruction find no state.
                SetWindowLongPtrW(dialog, DWLP_USER, 0);
            }
            return FALSE;
        case WM_SIZE: SimLayout(dialog, LOWORD(lParam), HIWORD(lParam)); return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kSimBrowse: Browse(dialog); break;
                // Cancel and the close button just hide the window; it is destroyed together with
                // the page, so the next simulation reuses it.
                case IDCANCEL: ShowWindow(dialog, SW_HIDE); break;
                case kSimPath:
                    // Typing updates the remembered path but loads nothing, so the graph does not
                    // react to half a file name.
                    if (HIWORD(wParam) == CBN_EDITCHANGE || HIWORD(wParam) == CBN_SELCHANGE) {
                        wchar_t text[MAX_PATH] = {};
                        GetDlgItemTextW(dialog, kSimPath, text, MAX_PATH);
                        SimPath() = text;
                    }
                    break;
                default: break;
            }
            return TRUE;
        // Here the message carries a FractionConfig to draw, whereas on the page the same message
        // has no parameters and renews the hints.
        case MDLM_FR_HINTS: DrawWindows(dialog, reinterpret_cast<const FractionConfig*>(lParam)); return TRUE;
        case WM_CLOSE: ShowWindow(dialog, SW_HIDE); return TRUE;
        case MDLM_PAGESHOWN:
        case MDLM_RELOAD:
        case MDLM_COMMIT:
        case MDLM_ENABLE:
        case WM_HSCROLL:
        case WM_VSCROLL: return TRUE;
        default: return FALSE;
    }
}
