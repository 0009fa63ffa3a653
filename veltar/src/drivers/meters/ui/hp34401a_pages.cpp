// The bench multimeter's settings page (measure mode and range, with a note
// that not every meter has them all) and its on-line panel, which shows the
// reading the reader thread keeps and whether it was an overload.
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/hp34401a.h"
#include "drivers/meters/ui/meter_panel_texts.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Builds the settings page for mode and range, and hands the panel to the shared
// MET_MeasurePanelProc with a small description of this meter. That description names the table
// size, the signal and state records, and Refresh, the function that puts the reading on the
// panel. Refresh takes values from the records through the DRV_Peek calls and sends nothing to the
// meter. Record indexes serve as control ids on both windows.
enum { MODE = 0, RANGE = 1, STATE = 5, SIGNAL = 8, PARAM_COUNT = 13 };
constexpr int kNoteId = 1010;

// PARAM_COUNT is 13 although the highest record named here is 8, so a shorter table is refused
// even if it holds these four.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }
const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

// A missing control is passed over, so Refresh can hand in GetDlgItem's result unchecked. Text
// that is already there is not set again, which spares a repaint.
void SetWhenDiffers(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// One settings page of the kind is open at a time.
DRV_PageSlot g_page;

}  // namespace

INT_PTR HP34401A_ParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (HasTable(dev)) {
                DUI_CreateGroupBox(page, Tr(L"General parameters"), 0, 0, 1, 2, 4000);
                DUI_CreateParamControl(page, MODE, dev, 0, nullptr, 0, 0);
                DUI_CreateParamControl(page, RANGE, dev, 0, nullptr, 0, 1);
                HWND note = UTL_CreateChildControl(
                    page, 0, L"STATIC", Tr(L"Note: Not all modes and ranges are available for all devices."),
                    WS_CHILD | WS_VISIBLE | SS_LEFT, 18, 104, 488, 80, kNoteId);
                // A control created by hand starts with the old system font, so it is given the
                // GUI font. A stock object belongs to the system and need not be deleted.
                if (note) SendMessageW(note, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
            }
            break;
        case DUIM_SETUPLEVEL:
            // Mode and range are locked together: zero in wParam greys both, anything else enables
            // them.
            for (int id : {MODE, RANGE})
                if (HWND c = GetDlgItem(page, id)) EnableWindow(c, wParam ? TRUE : FALSE);
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
            return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

namespace {

void Refresh(HWND panel, DeviceContext* dev, uint32_t status) {
    DUI_SetControlStatus(GetDlgItem(panel, SIGNAL), status);
    wchar_t text[64];
    // Six decimals are shown whatever the range, so 1.5 reads "1.500000".
    PLT_swprintf(text, 64, L"%.6f", DRV_PeekValue(&dev->params[SIGNAL]));
    SetWhenDiffers(GetDlgItem(panel, SIGNAL), text);
    // Only a state of 1 counts as an overload, and any other value reads "OK". The reading is
    // still shown beside it.
    SetWhenDiffers(GetDlgItem(panel, STATE), Tr(DRV_PeekWord(&dev->params[STATE]) == 1 ? L"Out of range" : L"OK"));
}

constexpr MET_MeasurePanel kPanel = {PARAM_COUNT, SIGNAL, STATE, Refresh, false};

}  // namespace

INT_PTR HP34401A_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return MET_MeasurePanelProc(panel, message, wParam, lParam, kPanel);
}
