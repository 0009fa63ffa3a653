// The SEPARFLOW FC 5-10's pages and panel: the valve table edited in a
// one-column grid (the rows past the first zero time greyed, as the
// collector ignores them), the keyboard lock at start-up and its release at
// the end, and the panel that restarts the collector's program with each run.
#include "drivers/fluidics/ui/collector_pages.h"

#if VELTAR_DRIVER_PAGES

#include <cmath>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/fluidics/separflow.h"
#include "drivers/fluidics/ui/pump_pages.h"
#include "foundation/bytes.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

enum { STATE = 1, VALVE_TABLE = 3, VIAL_POSITION = 4, TIME = 5, T_MODE = 6, LOCK = 7, UNLOCK = 8 };
// One more than the highest record number above (UNLOCK, 8). HasTable asks for at least this many,
// which makes each of the named indices valid in dev->params; a new record must raise it.
constexpr int kParamCount = 9;
constexpr int kGrid = 3;
constexpr uint32_t kGridStyle = 0x12;  // the control's notifications on
constexpr double kMaxMinutes = 180.0;
constexpr COLORREF kGreyText = 0x808080;
constexpr COLORREF kWhite = 0xFFFFFF;
const wchar_t kPropEnable[] = L"PROPENABLE";

DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= kParamCount; }
const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

// Null when the records are missing or the blob is shorter than a full table. Callers then step
// through it at 2 * r with no length check of their own.
uint8_t* Block(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    ParamRecord& rec = dev->params[VALVE_TABLE];
    return rec.val.blob.len >= SEPARFLOW_TABLE_BYTES ? static_cast<uint8_t*>(rec.val.blob.data) : nullptr;
}

// The count is in tenths of a minute: 15 is shown as 1.5.
void SetTime(HWND grid, uint32_t row, uint16_t count) {
    TableCellPos pos{0, row};
    TableCell cell{};
    cell.value.v.d = count * 0.1;
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

// The cell's minutes as the collector's count of 0.1 min.
uint16_t GetTime(HWND grid, uint32_t row) {
    TableCellPos pos{0, row};
    TableCell cell{};
    SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    // Rounds to the nearest tenth: 1.26 min gives 12.6 + 0.5 = 13.1, cut to 13. Anything under
    // 0.05 min becomes 0 and so ends the table. The bounds are applied before the cast, because
    // converting a double outside the range of uint16_t is undefined.
    const double count = std::trunc(cell.value.v.d * 10 + 0.5);
    return count <= 0 ? 0 : count >= 65535 ? 65535 : static_cast<uint16_t>(count);
}

void ShowState(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND control = GetDlgItem(panel, STATE);
    if (!control) return;
    DUI_SetControlStatus(control, status);
    static const wchar_t* const kStates[] = {L"Stopped", L"Running", L"Done"};
    // The state indexes three texts unchecked; the panel procedure calls this only for values up
    // to 2.
    const wchar_t* text = T(kStates[dev->params[STATE].val.u]);
    if (UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

void PostRead(HWND panel, DeviceContext* dev, int index) {
    DEV_PostRead(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL);
}

// The result goes to the panel's parent, not to the panel. The state text changes only when a
// DUIM_UPDATECONTROL for STATE arrives, as after the timer's next read of it.
void PostState(HWND panel, DeviceContext* dev, uint32_t run) {
    ParamValue v{};
    v.u = run;
    DEV_PostWrite(dev, dev->ops.OpWrite, STATE, &v, GetParent(panel), OCM_RESULT);
}

}  // namespace

void SEPARFLOW5_10_SetupValveGrid(HWND grid) {
    // Must come first, as it empties the grid and creates the rows and the column described below.
    // The times are left to the caller, who fills them in and then shades the rows.
    FLU_SetupProgramGrid(grid, 1, SEPARFLOW_ENTRIES);
    for (uint32_t r = 0; r < SEPARFLOW_ENTRIES; ++r) {
        TableRowInfo ri{};
        ri.mask = TRI_HEADER;
        PLT_swprintf(ri.header, 32, L"%d", static_cast<int>(r + 1));
        SendMessageW(grid, VSLM_TABLE_SETROW, r, reinterpret_cast<LPARAM>(&ri));
    }
    TableColumnInfo ci{};
    ci.mask = TCI_HEADER | TCI_WIDTH | TCI_TEXTCOLOR | TCI_VALUESPEC;
    PLT_swprintf(ci.header, 128, L"%s [min]", T(L"Time"));
    ci.width = 75;
    ci.textColor = 0;
    ci.spec.type = TCT_DOUBLE;
    ci.spec.align = TAL_RIGHT;
    ci.spec.format = 1;
    // The bounds of 0 to 180 minutes correspond to counts of 0 to 1800, well within the 16 bits of
    // a table entry.
    ci.spec.flags = TVF_MIN | TVF_MAX;
    ci.spec.min.v.d = 0.0;
    ci.spec.max.v.d = kMaxMinutes;
    SendMessageW(grid, VSLM_TABLE_SETCOL, 0, reinterpret_cast<LPARAM>(&ci));
}

// Times of 5, 10, 0 and 20 leave rows 1 to 3 normal and grey row 4, although it holds a time. Both
// colours are set on each row in each pass, so rows turn normal again once the zero is replaced.
void SEPARFLOW5_10_ShadeRows(HWND grid) {
    bool ended = false;
    for (uint32_t r = 0; r < SEPARFLOW_ENTRIES; ++r) {
        TableRowInfo ri{};
        ri.mask = TRI_TEXTCOLOR | TRI_BKCOLOR | TRI_COLORFLAGS;
        ri.colorFlags = TRC_TEXT | TRC_BK;
        ri.textColor = ended ? kGreyText : 0;
        ri.bkColor = ended ? GetSysColor(COLOR_BTNFACE) : kWhite;
        SendMessageW(grid, VSLM_TABLE_SETROW, r, reinterpret_cast<LPARAM>(&ri));
        // The first zero time is the table's end and is still drawn as used.
        if (GetTime(grid, r) == 0) ended = true;
    }
}

INT_PTR SEPARFLOW5_10_ParamPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            if (!HasTable(dev)) return 0;
            DUI_CreateGroupBox(page, T(L"Valve table"), 0, 0, 1, SEPARFLOW_ENTRIES, 4000);
            HWND grid = CreateWindowExW(0, L"VslTableClass", L"grad_tab", WS_CHILD | WS_VISIBLE | kGridStyle, 18, 36,
                                        234, 220, page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kGrid)), nullptr,
                                        nullptr);
            if (grid) {
                SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
                SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_MARGIN, 0);
                SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
                SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_ENTERMOVE, 1);
                SEPARFLOW5_10_SetupValveGrid(grid);
                // Without a usable block the grid is still set up and shaded, only no times are
                // loaded. Each entry is two bytes, low byte first.
                if (const uint8_t* block = Block(dev))
                    for (uint32_t r = 0; r < SEPARFLOW_ENTRIES; ++r) SetTime(grid, r, LoadLE16(block + 2 * r));
                SEPARFLOW5_10_ShadeRows(grid);
            }
            // This page does not go on to DUI_SettingsPageProc, so it scales its children itself,
            // once the group box and the grid exist.
            UTL_ScaleChildrenToDpi(page);
            return 0;
        }
        case WM_NOTIFY: {
            const auto* note = reinterpret_cast<const TableNotify*>(lParam);
            if (!note || note->hdr.idFrom != kGrid || note->hdr.code != static_cast<UINT>(VSLN_TABLE_CELLCHANGED))
                return 0;
            HWND grid = GetDlgItem(page, kGrid);
            // Reading the cell and setting it again rounds the entry to what will be stored: 1.26
            // becomes 1.3. The shading follows afterwards, as the rounded time may now be zero or
            // no longer zero.
            if (note->row < SEPARFLOW_ENTRIES) SetTime(grid, note->row, GetTime(grid, note->row));
            SEPARFLOW5_10_ShadeRows(grid);
            return 0;
        }
        // Copies the grid into the record's own block. Greyed rows are stored as they stand, so
        // their times are there again when the page is next opened on that block.
        case DUIM_READSETTINGS: {
            HWND grid = GetDlgItem(page, kGrid);
            if (uint8_t* block = Block(dev); block && grid)
                for (uint32_t r = 0; r < SEPARFLOW_ENTRIES; ++r) StoreLE16(block + 2 * r, GetTime(grid, r));
            return 1;
        }
        default: return 0;
    }
}

INT_PTR SEPARFLOW5_10_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (HasTable(dev)) {
            DUI_CreateGroupBox(page, T(L"Start-up parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, LOCK, dev, DUC_CHECK, nullptr, 0, 0);
            DUI_CreateGroupBox(page, T(L"Stop parameters"), 1, 0, 1, 1, 4025);
            DUI_CreateParamControl(page, UNLOCK, dev, DUC_CHECK, nullptr, 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR SEPARFLOW5_10_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = FLU_PanelDevice(panel, message, lParam);
    // The cases below index dev->params directly, so a device without the full set of records gets
    // the common handling only.
    if (!HasTable(dev)) return DUI_PanelProc(panel, message, wParam, lParam, dev);
    switch (message) {
        case WM_INITDIALOG: {
            DUI_CreatePanelGroup(panel, 0, T(L"Adjustable parameters"), 0, 1);
            DUI_CreatePanelControl(panel, STATE, dev, 0);
            DUI_CreatePanelGroup(panel, 0, T(L"Status parameters"), DUI_PANEL_RIGHT | 0, 4);
            DUI_CreatePanelControl(panel, VIAL_POSITION, dev, DUI_PANEL_RIGHT | 0);
            DUI_CreatePanelControl(panel, TIME, dev, DUI_PANEL_RIGHT | 1);
            DUI_CreateOperationBox(panel, dev, 3);
            // "Set next" stays at hand while a run disables the panel.
            if (dev->params[T_MODE].val.u == 0)
                if (HWND set = GetDlgItem(panel, DUI_OPSET_ID)) SetPropW(set, kPropEnable, reinterpret_cast<HANDLE>(1));
            return DUI_PanelProc(panel, message, wParam, lParam, dev);
        }
        case WM_TIMER: {
            const int tick = dev->panelTicks++;
            // One read a tick at most: ticks 0, 1, 2, 3 ask for STATE, VIAL_POSITION, TIME and
            // STATE again, so each comes round every third tick.
            switch (tick % 3) {
                case 0: PostRead(panel, dev, STATE); break;
                case 2: PostRead(panel, dev, TIME); break;
                default:
                    // A measured vial count comes with the run's samples.
                    if (!dev->signals || dev->signalCount < 1 || dev->signals[0].disabled)
                        PostRead(panel, dev, VIAL_POSITION);
                    break;
            }
            // Shows the stored vial position on each tick, since a measured one is not read above.
            // The message comes back into this procedure and falls through to DUI_PanelProc.
            if (IsWindowVisible(panel))
                SendMessageW(panel, DUIM_UPDATECONTROL, VIAL_POSITION,
                             static_cast<LPARAM>(dev->params[VIAL_POSITION].status));
            return 1;
        }
        // Answered here, so that neither DUI_PanelProc nor the dialog's default closing acts on
        // it.
        case WM_CLOSE: return 1;
        case OCM_RUNSTARTED:
            // Each run starts the collector's program afresh.
            SendMessageW(panel, OCM_RUNENDED, 0, 0);
            // SendMessageW returns only after the OCM_RUNENDED case has posted its 0, so the stop
            // is queued before this start.
            PostState(panel, dev, 1);
            break;
        case OCM_RUNENDED: PostState(panel, dev, 0); break;
        case OCM_ENABLE:
            if (lParam == 0) SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_SETCURSEL, 0, 0);
            break;
        case DUIM_UPDATECONTROL:
            // ShowState has texts for 0 to 2 only; a higher value is left to the common procedure.
            if (wParam == STATE && dev->params[STATE].val.u <= 2) {
                ShowState(panel, dev, static_cast<uint32_t>(lParam));
                return 1;
            }
            break;
        case WM_DESTROY:
            // Windows wants a window's properties removed before it is destroyed, and the button
            // still exists while its parent handles WM_DESTROY. If the property was not set, the
            // call does nothing.
            if (HWND set = GetDlgItem(panel, DUI_OPSET_ID)) RemovePropW(set, kPropEnable);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
