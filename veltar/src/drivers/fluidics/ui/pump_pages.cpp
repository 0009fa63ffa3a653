/*
 * Builds the pumps' settings pages and on-line panels from the tables each pump passes in, and
 * gives the pumps' hooks helpers to read, write and show records. At WM_INITDIALOG a procedure
 * stores the device, lays out the controls and hands the message on to the common DUI_ procedure;
 * later messages go first to the pump's hooks, where it has them. Pages keep their device in a
 * DRV_PageSlot, panels in the window's user data. Panel reads and refreshes both arrive as
 * DUIM_UPDATECONTROL, so one handler formats either.
 */
#include "drivers/fluidics/ui/pump_pages.h"

#if VELTAR_DRIVER_PAGES

#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

constexpr int kFirstGroup = 4000;
constexpr int kSecondGroup = 4025;

void PageRow(HWND page, DeviceContext* dev, const PumpPageRow& row, int column) {
    DUI_CreateParamControl(page, row.record, dev, row.controlClass,
                           row.caption ? TR_TranslateDevText(row.caption) : nullptr, static_cast<uint32_t>(column), 0);
}

}  // namespace

INT_PTR FLU_PumpParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot,
                          const PumpPages& pages) {
    DeviceContext* kept = DRV_PageDevice(slot, page, message, lParam);
    if (message == WM_INITDIALOG) {
        // A device without parameters gets no controls, but the message still reaches
        // DUI_SettingsPageProc. Neither hook sees WM_INITDIALOG.
        if (DRV_HasParams(kept)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, pages.writableCount,
                               kFirstGroup);
            for (int i = 0; i < pages.writableCount; ++i)
                DUI_CreateParamControl(page, pages.writable[i], kept, 0, nullptr, 0, static_cast<uint32_t>(i));
        }
    } else if (DRV_HasParams(kept)) {
        // TRUE here keeps the common handling away from the edit just left. On false the same
        // message still goes to pages.message and then to the common procedure.
        if (message == WM_COMMAND && HIWORD(wParam) == EN_KILLFOCUS && pages.editLeft &&
            pages.editLeft(page, kept, LOWORD(wParam)))
            return TRUE;
        if (pages.message && pages.message(page, kept, message, wParam, lParam)) return TRUE;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, kept);
}

INT_PTR FLU_PumpStartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot,
                              const PumpPages& pages) {
    DeviceContext* kept = DRV_PageDevice(slot, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(kept)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Start-up parameters"), 0, 0, 1, 1, kFirstGroup);
            PageRow(page, kept, pages.start, 0);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Stop parameters"), 1, 0, 1, 1, kSecondGroup);
            PageRow(page, kept, pages.stop, 1);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, kept);
}

DeviceContext* FLU_PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// Sent, not posted: the pump's handle hook sees it before this returns, just as after a read, so
// texts such as "OVER" apply here too.
void FLU_PanelRefresh(HWND panel, DeviceContext* dev, int record) {
    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(record),
                 static_cast<LPARAM>(dev->params[record].status));
}

void FLU_PanelRead(HWND panel, DeviceContext* dev, int record) {
    if (dev->ops.OpRead) DEV_PostRead(dev, dev->ops.OpRead, record, panel, DUIM_UPDATECONTROL);
}

// The count and the array are checked before the entry is touched; a device without signals counts
// as not measured, and the pumps' ticks then read the record themselves.
bool FLU_SignalMeasured(const DeviceContext* dev, int signal) {
    return signal < dev->signalCount && dev->signals && !dev->signals[signal].disabled;
}

bool FLU_ShowText(HWND control, uint32_t status, const wchar_t* text) {
    if (!control) return false;
    // Set before the texts are compared, so a change of status alone gets through although the
    // result is false.
    DUI_SetControlStatus(control, status);
    if (!UTL_WindowTextDiffers(control, text)) return false;
    SetWindowTextW(control, text);
    return true;
}

void FLU_PanelWrite(HWND panel, DeviceContext* dev, int record, const ParamValue& value) {
    if (dev->ops.OpWrite) DEV_PostWrite(dev, dev->ops.OpWrite, record, &value, GetParent(panel), OCM_RESULT);
}

HWND FLU_PanelButton(HWND panel, int id, const wchar_t* text, int x, int y, int w, int h) {
    HWND b = CreateWindowExW(0, L"Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, w, h, panel,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (b) SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return b;
}

INT_PTR FLU_PumpPanel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, const PumpPanel& layout) {
    DeviceContext* dev = FLU_PanelDevice(panel);
    if (message == WM_INITDIALOG) {
        // The user data is not yet set at this point, so the device comes from lParam; later
        // messages find it through FLU_PanelDevice.
        dev = reinterpret_cast<DeviceContext*>(lParam);
        SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
        if (DRV_HasParams(dev)) {
            for (int i = 0; i < layout.groupCount; ++i) {
                const PumpPanelGroup& g = layout.groups[i];
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(g.caption), g.row, g.rows);
            }
            for (int i = 0; i < layout.controlCount; ++i)
                DUI_CreatePanelControl(panel, layout.controls[i].record, dev, layout.controls[i].row);
            DUI_CreateOperationBox(panel, dev, layout.operationRow);
            if (layout.build) layout.build(panel, dev);
        }
    } else if (DRV_HasParams(dev)) {
        INT_PTR result = 0;
        if (layout.handle && layout.handle(panel, dev, message, wParam, lParam, &result)) return result;
        // The hook above can take a tick first. Otherwise timers 1 and 2 end here even without a
        // tick hook, and DUI_PanelProc does not see them.
        if (message == WM_TIMER && (wParam == 1 || wParam == 2)) {
            if (layout.tick) layout.tick(panel, dev, wParam);
            return TRUE;
        }
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

void FLU_SetupProgramGrid(HWND grid, int columns, int rows) {
    // Cleared first, so that the inserts give exactly columns x rows however often the grid is set
    // up.
    SendMessageW(grid, VSLM_TABLE_CLEAR, 0, 0);
    SendMessageW(grid, VSLM_TABLE_INSERTCOLS, 0, columns);
    SendMessageW(grid, VSLM_TABLE_INSERTROWS, 0, rows);
    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_SELECT | THI_RESIZE | THI_FLAGS;
    ch.visible = 1;
    ch.flags = 3;
    SendMessageW(grid, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    TableRowHeaderInfo rh{};
    // THI_FONT writes the whole font back, so the present header is read first and only the weight
    // is changed in it.
    SendMessageW(grid, VSLM_TABLE_GETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    rh.mask = THI_VISIBLE | THI_SELECT | THI_RESIZE | THI_FLAGS | THI_SIZE | THI_FONT;
    rh.visible = 1;
    rh.select = 0;
    rh.resize = 0;
    rh.flags = 2;
    rh.width = 40;
    rh.font.weight = 400;
    SendMessageW(grid, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
}

#endif
