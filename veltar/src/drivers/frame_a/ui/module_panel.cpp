// The first-generation panels' shared pieces.
#include "drivers/frame_a/ui/module_panel.h"

#include "devices/device_context.h"
#include "devices/device_params.h"

#if VELTAR_DRIVER_PAGES
#include "devices/ui/online_panel.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_gui.h"
#endif

// Gives the on-line panels a record's bit set that is never null, control texts with their read
// status, and an enable step that keeps chosen controls usable.
const uint32_t* DLA_RecordBits(const DeviceContext* dev, int index) {
    static const uint32_t kNone[2] = {0, 0};
    if (!dev || !dev->params || index < 0 || index >= dev->paramCount) return kNone;
    const ParamRecord& r = dev->params[index];
    return r.val.blob.data && r.val.blob.len >= 8 ? static_cast<const uint32_t*>(r.val.blob.data) : kNone;
}

#if VELTAR_DRIVER_PAGES
void DLA_SetPanelText(HWND control, const wchar_t* text, uint32_t status) {
    if (!control) return;
    DUI_SetControlStatus(control, status);
    // The status is set even for an unchanged text; the text itself only when it differs, which
    // spares the control a needless repaint.
    if (UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

LRESULT DLA_EnablePanel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev,
                        std::initializer_list<int> keep) {
    const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
    // Runs after the common body, which would otherwise have the last word on these controls.
    for (int id : keep) EnableWindow(GetDlgItem(panel, id), TRUE);
    return r ? r : 1;
}
#endif
