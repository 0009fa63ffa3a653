// The PP03C-G's settings pages and on-line panel. The parameters page is a
// dialog of its own: the model's limits on the flow and pressure edits, and
// the gradient program in a grid of 11 rows (A, B, the C they leave, and the
// segment time) whose edits keep A + B within 100 %, the share just typed
// winning. The panel reads one thing a tick and starts the pump's program
// afresh with every run.
#include "drivers/fluidics/pp03c_g.h"

#if VELTAR_DRIVER_PAGES

#include <cmath>

#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/fluidics/ui/p6000_pp03_page_util.h"
#include "drivers/fluidics/ui/pump_pages.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// The parameters page moves a gradient program between the device's table block and a grid:
// ShowPage fills the grid, FixRow corrects a row after an edit, and StorePage writes the rows
// back. Times are tenths of a minute in a segment and minutes in the grid, and ShowSegment and
// ReadSegment are the two places that convert. The panel works apart from the page: Poll posts
// reads, their answers come back as DUIM_UPDATECONTROL, and Refresh draws those that need more
// than the common procedure. Run messages switch the gradient through PostGradient.
constexpr int kGrid = 6;
constexpr UINT kModelRule = WM_USER + 80;
constexpr UINT kPageQuery = WM_USER + 300;
// The values are the grid's column numbers, and the header text is made from them as 'A' plus the
// column, so A, B and C must stay 0, 1 and 2.
enum Column : uint32_t { COL_A = 0, COL_B, COL_C, COL_TIME };

DRV_PageSlot g_paramPage;
HWND g_paramWindow = nullptr;
DRV_PageSlot g_startStopPage;

const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

// Null means the record holds no data or fewer than PP03_TABLE_BYTES bytes, and callers then leave
// the segments alone. Otherwise the pointer leads into the record itself, so what StorePage puts
// there changes the parameter directly.
uint8_t* Block(DeviceContext* dev) {
    const ParamRecord& rec = dev->params[PP03_TABLE];
    return rec.val.blob.data && rec.val.blob.len >= PP03_TABLE_BYTES ? static_cast<uint8_t*>(rec.val.blob.data)
                                                                      : nullptr;
}

void SetCell(HWND grid, uint32_t column, uint32_t row, const TableValue& value) {
    TableCellPos pos{column, row};
    TableCell cell{};
    cell.value = value;
    // Position and cell live on the stack, which works because SendMessageW returns only after the
    // grid has handled them; a posted message would carry dangling pointers.
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

TableValue GetCell(HWND grid, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    // The cell starts zeroed, so a missing grid gives zero and not leftover stack contents.
    TableCell cell{};
    SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value;
}

void ShowSegment(HWND grid, uint32_t row, const Pp03Segment& s) {
    TableValue v{};
    v.v.u = s.a;
    SetCell(grid, COL_A, row, v);
    v.v.u = s.b;
    SetCell(grid, COL_B, row, v);
    // C is derived and not stored: A 30 and B 50 give 20. The subtraction is unsigned, so A + B
    // must not exceed 100 or C wraps to a huge number.
    v.v.u = 100 - s.a - s.b;
    SetCell(grid, COL_C, row, v);
    v.v.d = s.time * 0.1;
    SetCell(grid, COL_TIME, row, v);
}

Pp03Segment ReadSegment(HWND grid, uint32_t row) {
    const double time = GetCell(grid, COL_TIME, row).v.d;
    // Adding 0.5 before truncating rounds to the nearest tenth: 1.26 minutes becomes 13.1 and then
    // 13. Truncating alone could lose a tenth when the product falls just below a whole number.
    return {GetCell(grid, COL_A, row).v.u, GetCell(grid, COL_B, row).v.u,
            static_cast<uint32_t>(std::trunc(time * 10 + 0.5))};
}

void ApplyModelRule(HWND page, DeviceContext* dev) {
    const LRESULT sel = SendMessageW(GetDlgItem(page, PP03_MODEL), CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 when nothing is selected; that is passed on as the largest index,
    // which no real list entry has.
    const Pp03Model& m = PP03C_G_ModelOf(sel < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(sel));
    ParamValue lo{}, hi{};
    lo.d = m.flowMin;
    hi.d = m.flowMax;
    int decimals = m.flowDecimals;
    DUI_SetupNumberEditEx(GetDlgItem(page, PP03_SET_FLOW), &dev->params[PP03_SET_FLOW], &lo, &hi, &decimals);
    lo.d = m.pressureMin;
    hi.d = m.pressureMax;
    // The pressure limit is edited in whole units for every model, while the number of flow
    // decimals comes from the model.
    decimals = 0;
    DUI_SetupNumberEditEx(GetDlgItem(page, PP03_HIGH_LIMIT), &dev->params[PP03_HIGH_LIMIT], &lo, &hi, &decimals);
}

void ShowPage(HWND page, DeviceContext* dev) {
    DUI_ShowParamValue(page, PP03_MODEL, dev);
    // The rule reads the list's selection, so the model must be shown before it. Being sent and
    // not posted, it has set the new limits before the flow and pressure values are shown.
    SendMessageW(page, kModelRule, 0, 0);
    for (int i : {int(PP03_SET_FLOW), int(PP03_HIGH_LIMIT), int(PP03_HYSTERESIS)}) DUI_ShowParamValue(page, i, dev);
    HWND grid = GetDlgItem(page, kGrid);
    // Without a usable block the grid keeps what it shows.
    if (const uint8_t* block = Block(dev))
        for (int n = 0; n < PP03_SEGMENTS; ++n)
            ShowSegment(grid, static_cast<uint32_t>(n), PP03C_G_GetSegment(block, n));
}

void StorePage(HWND page, DeviceContext* dev) {
    for (int i : {int(PP03_MODEL), int(PP03_SET_FLOW), int(PP03_HIGH_LIMIT), int(PP03_HYSTERESIS)})
        DUI_ReadParamValue(page, i, dev);
    HWND grid = GetDlgItem(page, kGrid);
    if (uint8_t* block = Block(dev))
        for (int n = 0; n < PP03_SEGMENTS; ++n) {
            Pp03Segment s = ReadSegment(grid, static_cast<uint32_t>(n));
            // Each share is cut to 100 before they are added, so the unsigned sum cannot wrap. The
            // column last edited is not known here, so A stands: 70 and 50 are stored as 70 and
            // 30.
            if (s.a > 100) s.a = 100;
            if (s.b > 100) s.b = 100;
            if (s.a + s.b > 100) s.b = 100 - s.a;
            PP03C_G_PutSegment(block, n, s);
        }
}

// An edited row: the share just typed stands and the other gives way.
void FixRow(HWND grid, uint32_t row, uint32_t column) {
    Pp03Segment s = ReadSegment(grid, row);
    if (s.a > 100) s.a = 100;
    if (s.b > 100) s.b = 100;
    // With A 70 and B 50, an edit in column B leaves 50 and 50, while one in column A leaves 70
    // and 30. An edit of the time counts like one of A.
    if (s.a + s.b > 100) {
        if (column == COL_B)
            s.a = 100 - s.b;
        else
            s.b = 100 - s.a;
    }
    // The whole row is written back even when both shares were in range, since C has to follow the
    // edit and the time is shown as rounded to tenths.
    ShowSegment(grid, row, s);
}

}  // namespace

void PP03C_G_SetupGradientGrid(HWND grid) {
    FLU_SetupProgramGrid(grid, 4, PP03_SEGMENTS);
    for (uint32_t row = 0; row < PP03_SEGMENTS; ++row) {
        TableRowInfo ri{};
        ri.mask = TRI_HEADER;
        PLT_swprintf(ri.header, 32, L"%d", static_cast<int>(row));
        // The first segment is where every program starts.
        if (row == 0) {
            // The mask names the fields that are filled in, so the colour bits are added together
            // with the colour and for row 0 alone.
            ri.mask = TRI_HEADER | TRI_TEXTCOLOR | TRI_COLORFLAGS;
            ri.textColor = 0xFF0000;
            ri.colorFlags = TRC_TEXT;
        }
        SendMessageW(grid, VSLM_TABLE_SETROW, row, reinterpret_cast<LPARAM>(&ri));
    }
    for (uint32_t c = 0; c < 4; ++c) {
        TableColumnInfo ci{};
        ci.mask = TCI_VISIBLE | TCI_HEADER | TCI_VALUESPEC | TCI_WIDTH | TCI_TEXTCOLOR;
        ci.visible = 1;
        ci.width = 75;
        ci.textColor = 0;
        ci.spec.flags = TVF_MIN | TVF_MAX;
        if (c == COL_TIME) {
            PLT_swprintf(ci.header, 128, L"%s [min]", T(L"Time"));
            ci.spec.type = TCT_DOUBLE;
            ci.spec.align = TAL_RIGHT;
            ci.spec.format = 1;
            ci.spec.min.v.d = 0.0;
            // The limit is in minutes, so a stored segment time reaches at most 1800 tenths
            // through this column.
            ci.spec.max.v.d = 180.0;
        } else {
            PLT_swprintf(ci.header, 128, L"%c [%%]", static_cast<wchar_t>(L'A' + c));
            ci.spec.type = TCT_UINT;
            ci.spec.align = TAL_CENTER;
            ci.spec.min.v.u = 0;
            ci.spec.max.v.u = 100;
            // C is read-only because it is what A and B leave; ShowSegment is the one place that
            // writes it.
            if (c == COL_C) ci.spec.flags |= TVF_READONLY;
        }
        SendMessageW(grid, VSLM_TABLE_SETCOL, c, reinterpret_cast<LPARAM>(&ci));
    }
}

INT_PTR PP03C_G_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        g_paramWindow = page;
    }
    // Without parameters there is nothing to build or store, yet WM_CLOSE and kPageQuery still get
    // TRUE, as they do further down when parameters exist.
    if (!DRV_HasParams(dev)) return message == WM_CLOSE || message == kPageQuery;
    switch (message) {
        case WM_INITDIALOG: {
            pumppage::Group(page, dev, L"Writable parameters", 0, 0, 4, 4000,
                            {PP03_MODEL, PP03_SET_FLOW, PP03_HIGH_LIMIT, PP03_HYSTERESIS});
            DUI_CreateGroupBox(page, T(L"Gradient table"), 0, 6, 2, 10, 4006);
            if (HWND grid = UTL_CreateChildControl(page, 0, L"VslTableClass", L"grad_tab", 0x12, 18, 168, 488, 220,
                                                   kGrid)) {
                SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR,
                             static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
                SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_MARGIN, 0);
                SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
                SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_ENTERMOVE, 1);
                PP03C_G_SetupGradientGrid(grid);
            }
            // Filling comes after the grid and the edits exist, and scaling comes last so that it
            // takes in every child created above, the grid included.
            SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
            UTL_ScaleChildrenToDpi(page);
            return 0;
        }
        case DUIM_SHOWSETTINGS: ShowPage(page, dev); return pumppage::Handled(page);
        case DUIM_READSETTINGS: StorePage(page, dev); return pumppage::Handled(page);
        case kModelRule: ApplyModelRule(page, dev); return TRUE;
        case DUIM_SETUPLEVEL:
            pumppage::Enable(page, PP03_MODEL, wParam != 0);
            return pumppage::Handled(page);
        case WM_COMMAND:
            if (LOWORD(wParam) == PP03_MODEL && HIWORD(wParam) == CBN_SELCHANGE) SendMessageW(page, kModelRule, 0, 0);
            return 0;
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const TableNotify*>(lParam);
            if (!n || n->hdr.idFrom != kGrid || n->hdr.code != static_cast<UINT>(VSLN_TABLE_CELLCHANGED)) return 0;
            // The row is checked before use because it comes from the notification; one beyond the
            // last segment is acknowledged but changes nothing.
            if (n->row < PP03_SEGMENTS) FixRow(GetDlgItem(page, kGrid), n->row, n->column);
            return TRUE;
        }
        case WM_DESTROY:
            // This procedure does not hand its messages to the common settings procedure, so it
            // releases these controls itself.
            for (int i : {int(PP03_SET_FLOW), int(PP03_HIGH_LIMIT), int(PP03_HYSTERESIS)})
                DUI_ReleaseParamControl(page, i, dev);
            g_paramWindow = nullptr;
            return 0;
        case WM_CLOSE:
        case kPageQuery: return TRUE;
        default: return 0;
    }
}

INT_PTR PP03C_G_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            // The controls are created before the common procedure sees WM_INITDIALOG. Each group
            // has two rows, the lock or unlock check box above the state to take.
            DUI_CreateGroupBox(page, T(L"Start-up parameters"), 0, 0, 1, 2, 4000);
            DUI_CreateParamControl(page, PP03_LOCK, dev, DUC_CHECK, nullptr, 0, 0);
            DUI_CreateParamControl(page, PP03_INITIAL_STATE, dev, 0, nullptr, 0, 1);
            DUI_CreateGroupBox(page, T(L"Stop parameters"), 1, 0, 1, 2, 4025);
            DUI_CreateParamControl(page, PP03_UNLOCK, dev, DUC_CHECK, nullptr, 1, 0);
            DUI_CreateParamControl(page, PP03_FINAL_STATE, dev, 0, nullptr, 1, 1);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

namespace {

bool SignalOff(const DeviceContext* dev, int signal) {
    // A missing signal table or an index beyond its count also counts as off, and the order of the
    // tests keeps the array from being read in those cases. Poll then asks for the value itself.
    return !dev->signals || signal >= dev->signalCount || dev->signals[signal].disabled != 0;
}

void PostGradient(HWND panel, DeviceContext* dev, uint32_t on) {
    ParamValue v{};
    v.u = on;
    // Switching on reports its result to the panel's parent as OCM_RESULT; switching off names no
    // window and no message, so no answer is expected.
    DEV_PostWrite(dev, dev->ops.OpWrite, PP03_GRADIENT, &v, on ? GetParent(panel) : nullptr, on ? OCM_RESULT : 0);
}

void ShowText(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

void Poll(HWND panel, DeviceContext* dev) {
    // The count moves on even while the panel is hidden, so reads go on and only the drawing below
    // stops. One round takes eight ticks.
    const int tick = dev->panelTicks++;
    auto read = [&](int index) { DEV_PostRead(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL); };
    switch (tick % 8) {
        case 0: read(PP03_PUMP); break;
        case 1: read(PP03_SET_FLOW); break;
        case 2: read(PP03_HIGH_LIMIT); break;
        case 3: read(PP03_HYSTERESIS); break;
        case 4:
            if (SignalOff(dev, 0)) read(PP03_PRESSURE);
            break;
        case 5:
            if (SignalOff(dev, 1)) read(PP03_ACTUAL_FLOW);
            break;
        case 6:
            // One read stands in for both signals, so it is posted only when both are off. If
            // either is on, this tick posts no read.
            if (SignalOff(dev, 2) && SignalOff(dev, 3)) read(PP03_CONC_A);
            break;
        default: read(PP03_TIME); break;
    }
    // Values that arrive as signals have no read answer to trigger a redraw, so the held values
    // are shown on each tick. The panel procedure passes these three on to the common one.
    if (IsWindowVisible(panel))
        for (int i : {int(PP03_PRESSURE), int(PP03_ACTUAL_FLOW), int(PP03_CONC_A)})
            SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i), static_cast<LPARAM>(dev->params[i].status));
}

void Refresh(HWND panel, DeviceContext* dev, WPARAM index, uint32_t status) {
    if (index == PP03_PUMP || index == PP03_GRADIENT) {
        // The gradient state has no turn in Poll, so the answer for the pump redraws both. The
        // pump uses its record's own status, the gradient control the status that came with the
        // message.
        DUI_UpdatePanelControl(panel, PP03_PUMP, dev, dev->params[PP03_PUMP].status);
        HWND c = GetDlgItem(panel, PP03_GRADIENT);
        if (!c) return;
        DUI_SetControlStatus(c, status);
        static const wchar_t* const kStates[] = {L"Stopped", L"Running", L"Done"};
        const uint32_t state = dev->params[PP03_GRADIENT].val.u;
        // The test guards the array: a state of 3 or more leaves the previous text in place.
        if (state < 3) ShowText(c, T(kStates[state]));
        return;
    }
    HWND c = GetDlgItem(panel, PP03_TIME);
    if (!c) return;
    DUI_SetControlStatus(c, status);
    wchar_t text[64];
    // Two records share one control: a time of 2.5 with index 3 reads "2.5 / 3". The index has no
    // turn of its own in Poll and is drawn as held when the time's answer arrives.
    PLT_swprintf(text, 64, L"%.1f / %d", dev->params[PP03_TIME].val.d, static_cast<int>(dev->params[PP03_INDEX].val.u));
    ShowText(c, text);
}

}  // namespace

INT_PTR PP03C_G_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    if (DRV_HasParams(dev)) {
        switch (message) {
            case WM_INITDIALOG: {
                DUI_CreatePanelGroup(panel, 0, T(L"Adjustable parameters"), 0, 5);
                const int left[] = {PP03_PUMP, PP03_GRADIENT, PP03_SET_FLOW, PP03_HIGH_LIMIT, PP03_HYSTERESIS};
                for (uint32_t i = 0; i < 5; ++i) DUI_CreatePanelControl(panel, left[i], dev, i);
                DUI_CreatePanelGroup(panel, 0, T(L"Measure parameters"), DUI_PANEL_RIGHT, 1);
                DUI_CreatePanelControl(panel, PP03_PRESSURE, dev, DUI_PANEL_RIGHT);
                DUI_CreatePanelGroup(panel, 0, T(L"Status parameters"), DUI_PANEL_RIGHT | 3, 5);
                const int right[] = {PP03_ACTUAL_FLOW, PP03_CONC_A, PP03_CONC_B, PP03_CONC_C, PP03_TIME};
                // The group starts at row 3 with five rows, so the controls take rows 3 to 7; the
                // pressure group above begins at row 0.
                for (uint32_t i = 0; i < 5; ++i) DUI_CreatePanelControl(panel, right[i], dev, DUI_PANEL_RIGHT | (3 + i));
                DUI_CreateOperationBox(panel, dev, 7);
                break;
            }
            case WM_TIMER: Poll(panel, dev); return TRUE;
            case DUIM_UPDATECONTROL:
                if (wParam == PP03_PUMP || wParam == PP03_GRADIENT || wParam == PP03_TIME) {
                    Refresh(panel, dev, wParam, static_cast<uint32_t>(lParam));
                    return TRUE;
                }
                break;
            case OCM_RUNSTARTED:
                // The sent message runs through this procedure at once and posts the switch-off
                // before the switch-on below is posted. Swapping the two would leave the gradient
                // off at the start of the run.
                SendMessageW(panel, OCM_RUNENDED, 0, 0);
                PostGradient(panel, dev, 1);
                break;
            case OCM_RUNENDED: PostGradient(panel, dev, 0); break;
            default: break;
        }
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
