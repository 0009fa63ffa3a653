// The QOZ detector's report window: the family's window with the QOZ report
// read, the QOZ document and its fixed file name.
#include "drivers/ccd/ui/qoz_windows.h"

#include "devices/device_context.h"
#include "drivers/ccd/qoz.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/ccd/ui/mola_report_window.h"
#include "foundation/str_util.h"

namespace {

int BuildQozReport(DeviceContext* dev, StrBufW* out) { return QOZ_BuildDeviceReport(dev, out, QOZ_ReportList(dev)); }

void QozFileName(DeviceContext*, wchar_t* name, int size) {
    if (name && size > 0) UTL_CopyTextW(name, size_t(size), L"QOZDAD_report.rtf");
}

constexpr CcdReportKind kQozReport = {QOZ_ReadReport, L"QOZDAD_readreport", BuildQozReport, QozFileName,
                                      L"QOZ_report"};

}  // namespace

INT_PTR QOZ_ReportWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ReportWndProcOf(&kQozReport, dialog, message, wParam, lParam);
}

HWND QOZ_CreateReportWindow(DeviceContext* dev, HINSTANCE instance) {
    return CCDD_CreateReportWindow(dev, instance, QOZ_ReportWndProc);
}
