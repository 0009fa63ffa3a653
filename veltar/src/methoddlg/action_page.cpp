/*
 * Runs the dialog page where a method's control inputs and outputs are bound to device signals and
 * parameters, and where its control module is picked and tuned. It works on the MethodRecord
 * handed over at WM_INITDIALOG, held in one file-wide state, so one live page at a time is
 * assumed. Bindings and the module choice are written to that record at once and the grids are
 * refilled from it, whereas edited parameter values stay in the grid until MDLM_COMMIT reads them
 * back. Init prepares the grids and the module combo before it sends MDLM_RELOAD, since the reload
 * relies on both.
 */
#include "methoddlg/action_page.h"

#include <cwchar>
#include <vector>

#include "devices/device_list.h"
#include "devices/device_params.h"
#include "foundation/item_list.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/window_helpers.h"
#include "methoddlg/control_sources.h"
#include "methoddlg/devices_page.h"
#include "methoddlg/method_dialog.h"
#include "methoddlg/time_table_grid.h"
#include "model/control_config.h"
#include "model/control_module.h"
#include "model/control_validation.h"
#include "model/method.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "services/user_accounts.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Control ids of the page. In Layout, kSources spans the area around both I/O grids and the hint,
// and kActions the area around the module combo and the parameter grid.
constexpr int kSources = 11, kInputs = 12, kOutputs = 13, kHint = 14, kActions = 21, kModule = 22, kParams = 25;

// The record is borrowed: the page edits it but does not free it. The font is owned and goes at
// WM_DESTROY.
struct ActionPageState {
    MethodRecord* copy = nullptr;
    HFONT hint = nullptr;
};
ActionPageState g_act;

// A scale of zero or less becomes 1, so Layout cannot collapse the controls to nothing.
void ScreenScale(double* sx, double* sy) {
    UTL_GetScreenScale(sx, sy);
    if (*sx <= 0) *sx = 1.0;
    if (*sy <= 0) *sy = 1.0;
}

// Outputs are matched against program parameters and inputs against signals. Listing and finding
// must use the same mask, otherwise a bound source would not be found in its own list.
uint32_t SideMask(int outputs) { return outputs ? DPF_PROGRAM : DPF_SIGNAL; }

IoBinding* Bindings(MethodRecord* copy, int outputs) {
    return outputs ? copy->control.outputs : copy->control.inputs;
}

// An owning source list of one side.
struct SourceList {
    ItemList* list;
    // The position of a record in this list is what MDL_FindSource returns and what the menu
    // commands encode, so an index is meaningful just for the list it came from.
    SourceList(const DeviceList* devices, int outputs) : list(LST_Create(MDL_CopySourceRecord)) {
        if (list) MDL_ListSources(list, devices, SideMask(outputs), 0);
    }
    ~SourceList() {
        if (list) LST_Destroy(list);
    }
    // A copy would hold the same list pointer and destroy it a second time.
    SourceList(const SourceList&) = delete;
    SourceList& operator=(const SourceList&) = delete;
    // The returned record belongs to the list and must not be used after the SourceList goes out
    // of scope.
    const SignalRef* At(uint32_t i) const {
        ItemNode* node = LST_NodeAt(list, i);
        return node ? static_cast<const SignalRef*>(node->data) : nullptr;
    }
};

void SetRowColour(HWND grid, uint32_t row, COLORREF colour) {
    TableRowInfo info{};
    // The mask names the fields the grid is to take over; the header and the read-only state of
    // the row are left as they were.
    info.mask = TRI_BKCOLOR | TRI_COLORFLAGS;
    info.bkColor = colour;
    info.colorFlags = TRC_BK;
    SendMessageW(grid, VSLM_TABLE_SETROW, row, reinterpret_cast<LPARAM>(&info));
}

// One column: its translated header, width (0: unchanged) and cells.
void SetColumn(HWND grid, uint32_t index, const wchar_t* header, uint32_t width, uint32_t type, uint8_t flags,
               uint8_t align = TAL_LEFT, uint8_t format = 0) {
    TableColumnInfo column{};
    // With width 0 the width bit stays out of the mask. The I/O grids rely on this, because
    // MDL_FitIoGrid works out their column width later.
    column.mask = TCI_HEADER | TCI_VALUESPEC | TCI_VISIBLE | (width ? TCI_WIDTH : 0);
    column.visible = 1;
    column.width = width;
    PLT_swprintf(column.header, 128, L"%s", TR_GetTextW(header));
    column.spec.type = type;
    column.spec.flags = flags;
    column.spec.align = align;
    column.spec.format = format;
    SendMessageW(grid, VSLM_TABLE_SETCOL, index, reinterpret_cast<LPARAM>(&column));
}

// Parameter values sit in column 1 of the parameter grid; column 0 holds their names.
double CellValue(HWND grid, uint32_t row) { return MDL_GetCellDouble(grid, 1, row); }
void SetValue(HWND grid, uint32_t row, double v) { MDL_SetCellDouble(grid, 1, row, v); }

// Index of the k-th shown parameter; -1 when there are fewer.
int ShownParam(const ControlModule* module, uint32_t k) {
    // Grid rows count just the parameters flagged MPF_STORED, so a row number is not a parameter
    // index. If parameters 0 and 2 of three are flagged, row 1 skips parameter 1 and gives index
    // 2, and row 2 gives -1. A missing module also gives -1, which callers use as their null
    // check.
    if (!module) return -1;
    for (uint16_t i = 0; i < module->paramCount; ++i)
        if (module->params[i].flags & MPF_STORED) {
            if (k == 0) return i;
            --k;
        }
    return -1;
}

void FillModuleCombo(HWND combo) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(L"none")));
    // Item data 0 stands for no module; ChangeModule creates nothing for it. The data is set at
    // the index CB_ADDSTRING returned, which stays right even if the combo sorts its items.
    SendMessageW(combo, CB_SETITEMDATA, at, 0);
    ModuleInfo* modules = nullptr;
    const uint16_t n = CMOD_ListModules(&modules);
    for (uint16_t i = 0; i < n; ++i) {
        const wchar_t* name = modules[i].name && *modules[i].name ? TR_GetTextW(modules[i].name) : L"?";
        at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        SendMessageW(combo, CB_SETITEMDATA, at, modules[i].id);
    }
    CMOD_FreeModuleList(&modules);
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

// Finds the entry by module id in the item data, not by position or translated name. If the id is
// not listed, the current selection stays.
void SelectModuleItem(HWND page) {
    HWND combo = GetDlgItem(page, kModule);
    const int item = UTL_ComboFindItemData(combo, CMOD_GetId(g_act.copy ? g_act.copy->control.module : nullptr));
    if (item >= 0) SendMessageW(combo, CB_SETCURSEL, item, 0);
}

// Refills both I/O grids and the parameter grid from the record, so parameter edits not yet
// committed are replaced by the stored values.
void Reload(HWND page) {
    MethodRecord* copy = g_act.copy;
    if (!copy) return;
    MDL_FillIoGrid(GetDlgItem(page, kInputs), 0, copy);
    MDL_FillIoGrid(GetDlgItem(page, kOutputs), 1, copy);
    SelectModuleItem(page);
    MDL_FillParamGrid(GetDlgItem(page, kParams), copy->control.module);
    // Comes last, after the controls have been filled. Users without the method right can look at
    // the page but not change it.
    if (!MDL_HasRight(USRA_METHOD)) EnumChildWindows(page, MDL_DisableChildProc, 0);
}

// Replaces the record's module by the one selected in the combo. Picking the module already in use
// returns early, which keeps its parameters.
void ChangeModule(HWND page) {
    MethodRecord* copy = g_act.copy;
    if (!copy) return;
    HWND combo = GetDlgItem(page, kModule);
    const LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    // No selection counts as id 0, the same as picking "none".
    const auto id = static_cast<uint16_t>(sel >= 0 ? SendMessageW(combo, CB_GETITEMDATA, sel, 0) : 0);
    // A reference to the record's own pointer, so freeing and creating below act directly on the
    // method.
    ControlModule*& module = copy->control.module;
    if (id == CMOD_GetId(module)) return;
    if (module) {
        // Asked just when a module would be lost. "No" is the default button, so a hasty Enter
        // keeps the parameters.
        const int answer = MessageBoxW(page, TR_GetTextW(L"Actual parameters will be lost. Are you sure to continue?"),
                                       TR_GetTextW(L"Warning"), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
        if (answer != IDYES) {
            // The combo already shows the new choice at this point, so a refusal has to put the
            // old one back. CB_SETCURSEL sends no CBN_SELCHANGE, so this does not come back here.
            const int item = UTL_ComboFindItemData(combo, CMOD_GetId(module));
            SendMessageW(combo, CB_SETCURSEL, item >= 0 ? item : 0, 0);
            return;
        }
    }
    CMOD_Free(&module);
    if (id) module = CMOD_Create(id);
    HWND grid = GetDlgItem(page, kParams);
    // Also right for "none": with a null module the old rows are removed and no new ones are
    // added.
    MDL_FillParamGrid(grid, module);
    SetFocus(grid);
}

// Corrects a value just typed and shows the result in the cell. The module's stored value is left
// alone until Commit.
void EditParam(HWND page, uint32_t row) {
    ControlModule* module = g_act.copy ? g_act.copy->control.module : nullptr;
    const int index = ShownParam(module, row);
    if (index < 0) return;
    HWND grid = GetDlgItem(page, kParams);
    // A copy, so that clamping uses the parameter's own settings without changing the module.
    ModuleParam p = module->params[index];
    p.value = CellValue(grid, row);
    CMOD_ClampParam(&p);
    SetValue(grid, row, p.value);
    if (p.flags & MPF_NOTIFY) {
        // The module gets the clamped value, not the typed one. The rows are locked again
        // afterwards so that they follow the parameter flags as they stand after the call.
        CMOD_CallParamChanged(module, static_cast<uint16_t>(index), p.value);
        MDL_LockParamRows(grid, module);
    }
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
}

// Checks the I/O table, then moves the values from the grid into the module. Without the method
// right nothing is checked or stored.
void Commit(HWND page, LPARAM lParam) {
    MethodRecord* copy = g_act.copy;
    if (!copy || !MDL_HasRight(USRA_METHOD)) return;
    if (!CTL_CheckIO(&copy->control, &copy->devices)) {
        MessageBoxW(page,
                    TR_GetTextW(L"Action I/O table is not configured correctly!\nPlease, recheck configuration of "
                                L"input/outputs."),
                    TR_GetTextW(L"Warning"), MB_OK | MB_ICONWARNING);
        // lParam may carry the address of an int that receives the result; it is written just when
        // the I/O check fails, so the sender must preset it.
        if (auto* code = reinterpret_cast<int*>(lParam)) *code = 11;
    }
    ControlModule* module = copy->control.module;
    HWND grid = GetDlgItem(page, kParams);
    const uint32_t rows = MDL_GridRows(grid);
    for (uint32_t r = 0; r < rows; ++r) {
        const int index = ShownParam(module, r);
        // Ends the loop at once when there is no module, which keeps the null pointer from being
        // used below.
        if (index < 0) break;
        module->params[index].value = CellValue(grid, r);
        // Clamped here as well, since this is the value that stays in the method.
        CMOD_ClampParam(&module->params[index]);
    }
}

// Switches the editing controls on or off. Switching on sets the row locks from the module's flags
// again, so that making the grid editable does not open rows that must stay read-only.
void Enable(HWND page, int on) {
    for (int id : {kInputs, kOutputs, kModule}) EnableWindow(GetDlgItem(page, id), on ? TRUE : FALSE);
    HWND grid = GetDlgItem(page, kParams);
    MDL_SetGridEditable(grid, on);
    if (on)
        MDL_LockParamRows(grid, g_act.copy ? g_act.copy->control.module : nullptr);
    else
        MDL_LockRows(grid, 0, 0);
}

void Layout(HWND page, int width, int height) {
    double sx, sy;
    ScreenScale(&sx, &sy);
    auto place = [page](int id, double x, double y, double w, double h) {
        // Negative sizes, which a very small window produces, become 0. Controls missing from the
        // dialog are skipped.
        if (HWND c = GetDlgItem(page, id)) MoveWindow(c, int(x), int(y), w > 0 ? int(w) : 0, h > 0 ? int(h) : 0, TRUE);
    };
    // The 26 units are two outer margins of 10 and a gap of 6 between the grids. At scale 1 and
    // width 426, half is 200: inputs take 10 to 210, outputs 216 to 416, leaving 10 on the right.
    const double half = (width - 26 * sx) / 2;
    place(kSources, 4 * sx, 4 * sy, width - 8 * sx, 159 * sy);
    place(kActions, 4 * sx, 163 * sy, width - 8 * sx, height - 169 * sy);
    place(kInputs, 10 * sx, 24 * sy, half, 111 * sy);
    place(kOutputs, half + 16 * sx, 24 * sy, half, 111 * sy);
    // Must follow the moves above, because the column width is taken from the grid's new client
    // area.
    MDL_FitIoGrid(GetDlgItem(page, kInputs));
    MDL_FitIoGrid(GetDlgItem(page, kOutputs));
    place(kHint, 10 * sx, 139 * sy, width - 20 * sx, 20 * sy);
    place(kModule, 10 * sx, 183 * sy, half, 120 * sy);
    // The grid starts at 207 and is height - 219 high, so it ends 12 units above the page bottom,
    // inside the kActions area that ends 6 above it.
    place(kParams, 10 * sx, 207 * sy, width - 20 * sx, height - 219 * sy);
}

void SetupIoGrid(HWND grid) {
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_BORDER, 0);
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_MARGIN, 0);
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
}

void Init(HWND page, MethodRecord* copy) {
    // Clears the state first, so nothing from an earlier page remains if a step below fails.
    g_act = ActionPageState{};
    g_act.copy = copy;
    TR_TranslateDialog(page);
    g_act.hint = CreateFontW(14, 0, 0, 0, FW_NORMAL, TRUE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
    if (g_act.hint) SendDlgItemMessageW(page, kHint, WM_SETFONT, reinterpret_cast<WPARAM>(g_act.hint), FALSE);
    SetupIoGrid(GetDlgItem(page, kInputs));
    SetupIoGrid(GetDlgItem(page, kOutputs));
    MDL_SetupParamGrid(GetDlgItem(page, kParams));
    FillModuleCombo(GetDlgItem(page, kModule));
    // Sent after the grids and combo are set up: the parameter grid needs its columns before rows
    // are filled, and the module can be selected only once it is listed.
    SendMessageW(page, MDLM_RELOAD, 0, 0);
    // Comes after the reload and leaves a paused method with its page shown but switched off.
    if (copy && copy->state == MSTATE_PAUSED) SendMessageW(page, MDLM_ENABLE, 0, 0);
}

}  // namespace

// Rebuilds the grid of one side from scratch, with one row per binding slot. Disabled slots keep a
// white row with an empty cell.
void MDL_FillIoGrid(HWND grid, int outputs, MethodRecord* copy) {
    if (!grid || !copy) return;
    SendMessageW(grid, VSLM_TABLE_CLEAR, 0, 0);
    SendMessageW(grid, VSLM_TABLE_INSERTCOLS, 0, 1);
    SendMessageW(grid, VSLM_TABLE_INSERTROWS, 0, CTL_IO_COUNT);
    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_FLAGS;
    ch.visible = 1;
    ch.flags = THF_OWNTEXT;
    SendMessageW(grid, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    SetColumn(grid, 0, outputs ? L"Outputs" : L"Inputs", 0, TCT_STRING, TVF_READONLY);
    TableRowHeaderInfo rh{};
    rh.mask = THI_VISIBLE | THI_FLAGS | THI_SIZE | THI_FONT;
    rh.visible = 1;
    rh.flags = THF_OWNTEXT;
    rh.width = 50;
    rh.font.height = -11;
    rh.font.weight = FW_BOLD;
    std::wcscpy(rh.font.face, L"Arial");
    SendMessageW(grid, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));

    SourceList sources(&copy->devices, outputs);
    const IoBinding* set = Bindings(copy, outputs);
    for (uint32_t i = 0; i < CTL_IO_COUNT; ++i) {
        TableRowInfo row{};
        row.mask = TRI_HEADER;
        // Slots count from 0 but are labelled from 1, so slot 0 reads IN1 or OUT1.
        PLT_swprintf(row.header, 32, L"%s%lu", outputs ? L"OUT" : L"IN", static_cast<unsigned long>(i + 1));
        SendMessageW(grid, VSLM_TABLE_SETROW, i, reinterpret_cast<LPARAM>(&row));
        SetRowColour(grid, i, RGB(255, 255, 255));
        if (!set[i].enable) continue;
        const int at = MDL_FindSource(sources.list, set[i].didx, set[i].fidx, set[i].vartype, SideMask(outputs));
        // Stays as the cell text when an enabled binding has no matching source among the method's
        // devices. The row is then coloured too, and the binding itself is left unchanged.
        wchar_t name[MDL_SOURCE_NAME_LEN] = L"???";
        if (at >= 0) {
            MDL_FormatSourceName(name, MDL_SOURCE_NAME_LEN, sources.At(static_cast<uint32_t>(at)), 0);
        } else {
            SetRowColour(grid, i, MDL_BADSOURCE_COLOR);
        }
        MDL_SetCellText(grid, 0, i, name);
    }
    MDL_FitIoGrid(grid);
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
}

// Sizes the row header to its labels and gives the single column the rest of the width. Needed
// after filling and after each resize.
void MDL_FitIoGrid(HWND grid) {
    if (!grid) return;
    int header = 10;
    for (uint32_t i = 0; i < MDL_GridRows(grid); ++i) {
        TableRowInfo row{};
        row.mask = TRI_HEADER;
        SendMessageW(grid, VSLM_TABLE_GETROW, i, reinterpret_cast<LPARAM>(&row));
        // The width found so far is passed back in, so it carries over from row to row, starting
        // at 10.
        header = UTL_FitTextWidth(grid, row.header, header, 0);
    }
    TableRowHeaderInfo rh{};
    rh.mask = THI_SIZE;
    rh.width = static_cast<uint32_t>(header);
    SendMessageW(grid, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    RECT client{};
    GetClientRect(grid, &client);
    const int margin = static_cast<int>(SendMessageW(grid, VSLM_TABLE_GETPROP, VSLP_TABLE_MARGIN, 0));
    // With a client width of 200, a header of 40 and no margin, the column gets 200 - 40 - 0 - 1 =
    // 159. The result is kept at 1 or more because the width field is unsigned and a negative
    // value would turn huge.
    const int width = client.right - client.left - header - 2 * margin - 1;
    TableColumnInfo column{};
    column.mask = TCI_WIDTH;
    column.width = static_cast<uint32_t>(width > 0 ? width : 1);
    SendMessageW(grid, VSLM_TABLE_SETCOL, 0, reinterpret_cast<LPARAM>(&column));
}

// Shows the sources for one slot at a screen position and writes the choice into the record. It
// does not touch the grid, so the caller refills it. A row beyond the slots gets just the "hide
// menu" entry and changes nothing.
void MDL_ChooseSourceMenu(HWND page, int outputs, uint32_t row, MethodRecord* copy, POINT at) {
    if (!copy) return;
    SourceList sources(&copy->devices, outputs);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    IoBinding* set = Bindings(copy, outputs);
    if (row < CTL_IO_COUNT) {
        const IoBinding& mine = set[row];
        const uint32_t n = LST_Count(sources.list);
        for (uint32_t i = 0; i < n; ++i) {
            const SignalRef* s = sources.At(i);
            if (!s) continue;
            bool taken = false;
            // One parameter must not be driven by two outputs, so a source used by another enabled
            // output is left out. If OUT1 drives it, the menu of OUT2 lacks it, while OUT1 still
            // lists it, ticked. Inputs may share a signal.
            if (outputs)
                for (uint32_t o = 0; o < CTL_IO_COUNT; ++o)
                    if (o != row && set[o].enable && set[o].didx == s->deviceIndex && set[o].fidx == s->paramIndex)
                        taken = true;
            if (taken) continue;
            wchar_t name[MDL_SOURCE_NAME_LEN];
            MDL_FormatSourceName(name, MDL_SOURCE_NAME_LEN, s, 0);
            const bool current = mine.enable && mine.didx == s->deviceIndex && mine.fidx == s->paramIndex;
            // Command ids are the list index plus 1, because TrackPopupMenu returns 0 when the
            // menu is dismissed. Source 0 is therefore command 1, and the index is recovered below
            // by subtracting 1.
            AppendMenuW(menu, MF_STRING | (current ? MF_CHECKED : 0), i + 1, name);
        }
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING | (mine.enable ? 0 : MF_CHECKED), static_cast<UINT_PTR>(MDL_SOURCE_NONE),
                    TR_GetTextW(L"none"));
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    }
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(MDL_SOURCE_HIDE), TR_GetTextW(L"hide menu"));
    // TPM_RETURNCMD makes the call wait and return the chosen id instead of sending WM_COMMAND to
    // the page. The source list stays alive meanwhile, so the id still fits it.
    const auto command = static_cast<int>(static_cast<int32_t>(TrackPopupMenu(
        menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, 0, page, nullptr)));
    DestroyMenu(menu);
    if (row >= CTL_IO_COUNT) return;
    IoBinding& b = set[row];
    if (command == MDL_SOURCE_NONE) {
        // The old indexes stay in the slot; the code here looks at enable before it uses them.
        b.enable = 0;
    } else if (command > 0) {
        const SignalRef* s = sources.At(static_cast<uint32_t>(command - 1));
        // Checked before the first write, so a failed lookup leaves the old binding whole.
        if (!s || !s->param) return;
        b.enable = 1;
        b.didx = s->deviceIndex;
        b.fidx = s->paramIndex;
        // The type is stored with the two indexes because MDL_FindSource looks the source up by
        // all three.
        b.vartype = s->param->type;
    }
}

// Done once per page. MDL_FillParamGrid replaces just the rows and relies on the two columns made
// here.
void MDL_SetupParamGrid(HWND grid) {
    if (!grid) return;
    SendMessageW(grid, VSLM_TABLE_CLEAR, 0, 0);
    SendMessageW(grid, VSLM_TABLE_INSERTCOLS, 0, 2);
    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_FLAGS;
    ch.visible = 1;
    ch.flags = THF_OWNTEXT;
    SendMessageW(grid, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    TableRowHeaderInfo rh{};
    rh.mask = THI_VISIBLE | THI_SIZE;
    rh.visible = 1;
    rh.width = 40;
    SendMessageW(grid, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    SetColumn(grid, 0, L"Property", 280, TCT_STRING, TVF_READONLY);
    SetColumn(grid, 1, L"Value", 80, TCT_DOUBLE, 0, TAL_RIGHT, TFMT_G | 6);
}

// Shows the parameters flagged MPF_STORED in module order, the same order ShownParam counts in.
// Changing one without the other would store values in the wrong parameters.
void MDL_FillParamGrid(HWND grid, ControlModule* module) {
    if (!grid) return;
    const uint32_t rows = MDL_GridRows(grid);
    if (rows) SendMessageW(grid, VSLM_TABLE_DELETEROWS, 0, rows);
    if (module) {
        uint32_t row = 0;
        for (uint16_t i = 0; i < module->paramCount; ++i) {
            const ModuleParam& p = module->params[i];
            if (!(p.flags & MPF_STORED)) continue;
            SendMessageW(grid, VSLM_TABLE_INSERTROWS, row, 1);
            wchar_t text[CMOD_NAME_LEN + CMOD_SUFFIX_LEN + CMOD_UNIT_LEN + 8];
            PLT_swprintf(text, sizeof text / sizeof text[0], L"%.*s%s", 64, TR_GetTextW(p.name), p.suffix);
            if (p.unit[0]) {
                // The name is copied first because the text buffer is also the target, and
                // formatting a buffer into itself is undefined. "Gain" with the unit "ml" becomes
                // "Gain [ml]".
                const std::wstring named = text;
                PLT_swprintf(text, sizeof text / sizeof text[0], L"%s [%s]", named.c_str(), p.unit);
            }
            MDL_SetCellText(grid, 0, row, text);
            SetValue(grid, row, p.value);
            ++row;
        }
        // A second pass, so that the module is notified once the rows are all in place, and before
        // the locks below are derived from the flags.
        for (uint16_t i = 0; i < module->paramCount; ++i)
            if ((module->params[i].flags & MPF_STORED) && (module->params[i].flags & MPF_NOTIFY))
                CMOD_CallParamChanged(module, i, module->params[i].value);
    }
    MDL_LockParamRows(grid, module);
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
}

// Walks rows and parameters in step, counting just the flagged ones. It does nothing without a
// module.
void MDL_LockParamRows(HWND grid, const ControlModule* module) {
    if (!grid || !module) return;
    const uint32_t rows = MDL_GridRows(grid);
    uint32_t row = 0;
    for (uint16_t i = 0; i < module->paramCount && row < rows; ++i) {
        const ModuleParam& p = module->params[i];
        if (!(p.flags & MPF_STORED)) continue;
        TableRowInfo info{};
        info.mask = TRI_READONLY;
        // MPF_HIDDEN does not remove the row here, it makes it read-only. The 0 is sent as well,
        // so a row locked earlier opens again when the flag is gone.
        info.readOnly = (p.flags & MPF_HIDDEN) ? 1 : 0;
        SendMessageW(grid, VSLM_TABLE_SETROW, row++, reinterpret_cast<LPARAM>(&info));
    }
}

INT_PTR CALLBACK MDL_ActionTablePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // FALSE tells Windows not to set the default keyboard focus.
        case WM_INITDIALOG: Init(page, reinterpret_cast<MethodRecord*>(lParam)); return FALSE;
        case WM_DESTROY:
            if (g_act.hint) DeleteObject(g_act.hint);
            g_act = ActionPageState{};
            return FALSE;
        case WM_SIZE: Layout(page, LOWORD(lParam), HIWORD(lParam)); return TRUE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            // Ignores notifications that arrive before Init has set the record or after WM_DESTROY
            // has cleared it.
            if (!hdr || !g_act.copy) return TRUE;
            const int code = static_cast<int>(hdr->code);
            const auto* nm = reinterpret_cast<const TableNotify*>(lParam);
            // The control id and code are tested first, since the TableNotify fields may be read
            // only for a notification that carries them.
            if ((hdr->idFrom == kInputs || hdr->idFrom == kOutputs) && code == VSLN_TABLE_RBUTTONDOWN &&
                nm->hitKind == THK_CELL && nm->columnCount) {
                const int outputs = hdr->idFrom == kOutputs ? 1 : 0;
                POINT pt{nm->x, nm->y};
                // The grid reports client coordinates, while TrackPopupMenu expects screen
                // coordinates.
                ClientToScreen(hdr->hwndFrom, &pt);
                MDL_ChooseSourceMenu(page, outputs, nm->row, g_act.copy, pt);
                MDL_FillIoGrid(hdr->hwndFrom, outputs, g_act.copy);
            } else if (hdr->idFrom == kParams && code == VSLN_TABLE_CELLCHANGED) {
                EditParam(page, nm->row);
            }
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == kModule && HIWORD(wParam) == CBN_SELCHANGE) ChangeModule(page);
            return TRUE;
        case WM_HELP: MDL_ShowHelp(MDL_HELP_ACTIONS); return TRUE;
        case MDLM_PAGESHOWN: return TRUE;
        case MDLM_RELOAD: Reload(page); return TRUE;
        case MDLM_COMMIT: Commit(page, lParam); return TRUE;
        case MDLM_ENABLE: Enable(page, wParam ? 1 : 0); return TRUE;
        case WM_CLOSE:
        case WM_HSCROLL:
        case WM_VSCROLL: return TRUE;
        default: return FALSE;
    }
}
