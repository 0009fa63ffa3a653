// The LUMA20's device report window: the stored-record document in a
// read-only rich edit, refreshed by one whole read through the request
// worker and saved as RTF where the user says. The on-line panel creates it
// hidden and only shows it; it goes with the panel.
#include "drivers/hash/luma20.h"

#if VELTAR_DRIVER_PAGES

#include <cstdlib>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/ui/device_ui.h"
#include "drivers/common/drv_describe.h"
#include "drivers/hash/ui/stream_report_window.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/richedit.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"

namespace {


// Null until WM_INITDIALOG has stored the device and again once WM_DESTROY has cleared it.
DeviceContext* DeviceOf(HWND w) { return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

// Without a driver state a null list goes on, and HASH_ShowReport then leaves the edit's text as
// it is.
void Render(HWND w, DeviceContext* dev) {
    LumaState* s = LUMA20_State(dev);
    HASH_ShowReport(w, dev, s ? s->storedRecords : nullptr, LUMA20_BuildReport);
}

}  // namespace

INT_PTR LUMA20_ReportWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dev = reinterpret_cast<DeviceContext*>(lParam);
        if (!dev || !dev->params) {
            EndDialog(w, -1);
            return FALSE;
        }
        SetWindowLongPtrW(w, GWLP_USERDATA, lParam);
        HASH_CreateReportControls(w);
        // Sent rather than posted, so the edit shows the records already stored before this call
        // returns; nothing is read from the unit yet.
        SendMessageW(w, RPTM_PARTDONE, 0, 0);
        ShowWindow(w, SW_HIDE);
        return FALSE;
    }
    DeviceContext* dev = DeviceOf(w);
    // Messages such as WM_SIZE can arrive before WM_INITDIALOG; without a device they are left to
    // the default handling.
    if (!dev) return FALSE;
    switch (message) {
        case RPTM_REFRESH:
            // The read's completion message is RPTM_PARTDONE, so a refresh ends in the same Render
            // as the first fill.
            DEV_PostCall(dev, LUMA20_ReadReport, w, RPTM_PARTDONE, 0, L"LUMA20_readreport");
            return TRUE;
        case RPTM_PARTDONE: Render(w, dev); return TRUE;
        // A dialog procedure's return value only says that the message was handled; the sender
        // gets its result, here 1, through DWLP_MSGRESULT.
        case DUIM_UPDATECONTROL: SetWindowLongPtrW(w, DWLP_MSGRESULT, 1); return TRUE;
        case WM_SIZE: HASH_LayOutReport(w); return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case HASH_REPORT_REFRESH: SendMessageW(w, RPTM_REFRESH, 0, 0); return TRUE;
                case HASH_REPORT_SAVE: HASH_SaveReportAs(w, dev, LUMA20_SaveReport, L"MOLA_report"); return TRUE;
                // Hidden, not destroyed: the text, size and position are still there when the
                // window is shown again.
                case IDCANCEL: ShowWindow(w, SW_HIDE); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: ShowWindow(w, SW_HIDE); return TRUE;
        // From here on DeviceOf gives null, so a late RPTM_PARTDONE stops at the guard above
        // instead of rendering.
        case WM_DESTROY: SetWindowLongPtrW(w, GWLP_USERDATA, 0); return FALSE;
        default: return FALSE;
    }
}

// The device travels as the creation parameter and arrives as lParam in WM_INITDIALOG. The style
// has no WS_VISIBLE, and the position 0, 0 is provisional, since HASH_CreateReportControls moves
// the window.
HWND LUMA20_MakeReportWindow(DeviceContext* dev) {
    if (!dev) return nullptr;
    wchar_t items[4][DEV_ID_LEN] = {};
    DRV_CopyIdFields(dev, items[0], items[1], items[2], items[3]);
    wchar_t caption[260];
    PLT_swprintf(caption, 260, L"%s (SN %s)", TR_TranslateDevText(L"Device report"), items[3]);
    return UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX,
                                    caption, 0, 0, 400, 300, LUMA20_ReportWndProc, reinterpret_cast<LPARAM>(dev));
}

#endif
