// The DUNOK-QOZ report window: the family's report window with this
// driver's report read and document, a read queued at every "Refresh".
#include "devices/device_context.h"
#include "drivers/ccd/dunok_qoz.h"
#include "drivers/ccd/ui/dunok_qoz_windows.h"
#include "drivers/ccd/ui/mola_report_window.h"

namespace {

int Build(DeviceContext* dev, StrBufW* out) { return DUNOKQOZ_BuildDeviceReport(dev, out, DUNOKQOZ_ReportList(dev)); }

constexpr CcdReportKind kReport = {DUNOKQOZ_ReadReport, L"DUNOKQOZ_readreport", Build, nullptr, L"QOZ_report",
                                   true, false, L"DUNOKQOZ_report.rtf"};

}  // namespace

INT_PTR DUNOKQOZ_ReportWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ReportWndProcOf(&kReport, dialog, message, wParam, lParam);
}

HWND DUNOKQOZ_CreateReportWindow(DeviceContext* dev, HINSTANCE instance) {
    return CCDD_CreateReportWindow(dev, instance, DUNOKQOZ_ReportWndProc);
}
