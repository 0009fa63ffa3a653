// The VIVO7000's device report window: the stored-record document in a
// read-only rich edit, refreshed part by part through the request worker and
// saved as RTF where the user says. The panel creates it hidden and only
// shows and hides it; it goes with the panel.
#include "drivers/hash/vivo7000.h"

#if VELTAR_DRIVER_PAGES

#include <cstdlib>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/ui/device_ui.h"
#include "drivers/common/drv_describe.h"
#include "drivers/hash/ui/stream_report_window.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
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

constexpr uint32_t kLastPart = 10;

struct ReportWindow {
    DeviceContext* dev;
    int busy;  // a refresh is running
};

ReportWindow* StateOf(HWND w) { return reinterpret_cast<ReportWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

void Render(HWND w, ReportWindow* r) {
    NVDM7State* s = NVDM7_State(r->dev);
    r->busy = 0;
    HASH_ShowReport(w, r->dev, s ? s->storedRecords : nullptr, NVDM7_BuildReport);
}

void PostPart(HWND w, ReportWindow* r) {
    if (!DEV_PostRead(r->dev, r->dev->ops.OpRead, NVDM7_CRR_PART, w, RPTM_PARTDONE)) Render(w, r);
}

}  // namespace

INT_PTR NVDM7_ReportWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    ReportWindow* r = StateOf(w);
    switch (message) {
        case WM_INITDIALOG: {
            auto* dev = reinterpret_cast<DeviceContext*>(lParam);
            r = dev && dev->params ? new (std::nothrow) ReportWindow{dev, 0} : nullptr;
            if (!r) {
                EndDialog(w, -1);
                return FALSE;
            }
            SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(r));
            HASH_CreateReportControls(w);
            SendMessageW(w, RPTM_PARTDONE, 0, 0);
            ShowWindow(w, SW_HIDE);
            return FALSE;
        }
        case WM_DESTROY:
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            delete r;
            return FALSE;
        default: break;
    }
    if (!r) return FALSE;
    switch (message) {
        case RPTM_REFRESH: {
            if (r->busy) return TRUE;
            r->busy = 1;
            if (NVDM7State* s = NVDM7_State(r->dev)) s->reportPart = 0;
            PostPart(w, r);
            return TRUE;
        }
        case RPTM_PARTDONE: {
            // A part that failed ends the refresh too: its index would stay
            // and the same read be posted again for as long as the unit is
            // silent.
            const NVDM7State* s = NVDM7_State(r->dev);
            const uint32_t part = s ? s->reportPart : 0;
            if (part == 0 || part > kLastPart || lParam != 0)
                SendMessageW(w, RPTM_RENDER, 0, 0);
            else
                PostPart(w, r);
            return TRUE;
        }
        case RPTM_RENDER: Render(w, r); return TRUE;
        case DUIM_UPDATECONTROL: SetWindowLongPtrW(w, DWLP_MSGRESULT, 1); return TRUE;
        case WM_SIZE: HASH_LayOutReport(w); return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case HASH_REPORT_REFRESH: SendMessageW(w, RPTM_REFRESH, 0, 0); return TRUE;
                case HASH_REPORT_SAVE: HASH_SaveReportAs(w, r->dev, NVDM7_SaveReport, L"VIVO7000_report"); return TRUE;
                case IDCANCEL: ShowWindow(w, SW_HIDE); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: ShowWindow(w, SW_HIDE); return TRUE;
        default: return FALSE;
    }
}

#endif
