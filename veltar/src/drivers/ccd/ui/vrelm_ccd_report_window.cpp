// The VRELM-CCD report window: the family's report window over the register
// list, a read queued at every "Refresh", its buttons answering only clicks
// of their controls.
#include "devices/device_context.h"
#include "drivers/ccd/ui/mola_report_window.h"
#include "drivers/ccd/vrelm_ccd.h"

namespace {

int Build(DeviceContext* dev, StrBufW* out) { return VRELMCCD_BuildReport(dev, out, VRELMCCD_RegisterList(dev)); }

constexpr CcdReportKind kReport = {VRELMCCD_CmdZIv, L"S06CCD_readreport", Build, nullptr, L"S06CCD_report", true,
                                   true, L"S06CCD_report.rtf"};

}  // namespace

INT_PTR VRELMCCD_ReportWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ReportWndProcOf(&kReport, dialog, message, wParam, lParam);
}

HWND VRELMCCD_CreateReportWindow(DeviceContext* dev, HINSTANCE instance) {
    return CCDD_CreateReportWindow(dev, instance, VRELMCCD_ReportWndProc);
}
