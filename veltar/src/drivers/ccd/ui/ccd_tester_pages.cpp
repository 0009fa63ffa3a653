// The two CCD test fixtures' settings pages and on-line panels. The panels
// talk to no device: the receive threads keep the records current and the
// panel's timer only shows them; each panel owns its scan window; the ORVAN-KESTREL panel asks the tester for
// its stream again through the request worker when scans stop coming.
#include <cstdint>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/ccd_tester.h"
#include "drivers/ccd/ui/ccd_tester_scan_window.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// Serves the settings pages and on-line panels of two CCD testers. A page creates its parameter
// controls at WM_INITDIALOG, releases the same ones at WM_DESTROY and leaves other messages to the
// shared page procedure. A panel takes its device from WM_INITDIALOG's lParam and keeps it in the
// window's user data, where later messages find it. Timer ticks then push the current records into
// the panel's controls. The scan window hangs on the panel as a window property: created with it,
// shown by the Scan button, destroyed with it.
constexpr int kScanButton = 5101;
constexpr double kResubscribeMs = 2500;  // no scan for this long: ask for the stream again

// Page controls released when the page goes.
const int kDunokPageRecords[] = {DUNOKCCD_MULTIPLIER, DUNOKCCD_OFFSET,     DUNOKCCD_UNIT,
                                 DUNOKCCD_DECIMALS,   DUNOKCCD_RECORD_FORMAT, DUNOKCCD_FILTER,
                                 DUNOKCCD_MATH_RADIUS, DUNOKCCD_INDEX_A,   DUNOKCCD_INDEX_A + 1,
                                 DUNOKCCD_INDEX_A + 2, DUNOKCCD_INDEX_A + 3, DUNOKCCD_INDEX_A + 4,
                                 DUNOKCCD_INDEX_A + 5, DUNOKCCD_INDEX_A + 6, DUNOKCCD_INDEX_A + 7,
                                 DUNOKCCD_MATH_INDEX};

// The count is read only once DRV_HasParams has agreed. The code below indexes dev->params with
// fixed record numbers, so a device with a shorter table gets no controls and no updates.
bool DunokReady(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= DUNOKCCD_PARAM_COUNT; }
bool OrvkReady(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= ORVK_PARAM_COUNT; }

// Null until WM_INITDIALOG has stored the device; a dialog gets messages such as WM_SETFONT before
// that.
DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// The panel's scan window, made hidden with the panel and gone with it.
constexpr wchar_t kScanProp[] = L"CcdTesterScan";

// Kept on the panel rather than in a static, so panels of several devices each find their own
// window. A failed creation stores null, which the two functions below read as no window.
void KeepScanWindow(HWND panel, HWND scan) { SetPropW(panel, kScanProp, static_cast<HANDLE>(scan)); }

// Leaves position, size and z-order as they were, so a window the user closed, which only hid it,
// comes back in the same place.
void ShowScanWindow(HWND panel) {
    if (auto scan = static_cast<HWND>(GetPropW(panel, kScanProp)))
        SetWindowPos(scan, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW);
}

// The scan window is owned by the device's notify window, not by the panel, so it would outlive
// the panel if it were not destroyed here. IsWindow covers the case that its owner went first and
// took it along.
void DropScanWindow(HWND panel) {
    if (auto scan = static_cast<HWND>(RemovePropW(panel, kScanProp)); scan && IsWindow(scan)) DestroyWindow(scan);
}

void Update(HWND panel, DeviceContext* dev, int index) {
    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                 static_cast<LPARAM>(DRV_PeekStatus(&dev->params[index])));
}

// The left group is 11 rows high: nine indexes in rows 0 to 8, then filter and radius. The right
// group is 14 high: nine signals, row 9 left empty, four readings in rows 10 to 13.
void BuildDunokPanel(HWND panel, DeviceContext* dev) {
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 11);
    for (int i = 0; i < 9; ++i)
        DUI_CreatePanelControl(panel, i < 8 ? DUNOKCCD_INDEX_A + i : DUNOKCCD_MATH_INDEX, dev, static_cast<uint32_t>(i));
    DUI_CreatePanelControl(panel, DUNOKCCD_FILTER, dev, 9);
    DUI_CreatePanelControl(panel, DUNOKCCD_MATH_RADIUS, dev, 10);
    DUI_CreateOperationBox(panel, dev, 13);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_RIGHT | 0, 14);
    // Counts nine records on from signal A, so Math has to follow H directly in the table.
    for (int i = 0; i < 9; ++i)
        DUI_CreatePanelControl(panel, DUNOKCCD_SIGNAL_A + i, dev, DUI_PANEL_RIGHT | static_cast<uint32_t>(i));
    const int readings[] = {DUNOKCCD_TOTAL_SCANS, DUNOKCCD_FREQUENCY, DUNOKCCD_TRANSMIT, DUNOKCCD_SYNC};
    for (int k = 0; k < 4; ++k) DUI_CreatePanelControl(panel, readings[k], dev, DUI_PANEL_RIGHT | (10u + k));
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Advance buttons"), 16, 2);
    DUI_CreatePanelButton(panel, kScanButton, TR_TranslateDevText(L"Scan..."), 0, 3, 16, 0);
}

// The same scheme without Math, filter and radius: the right group's 13 rows are eight signals, an
// empty row 8 and the readings in rows 9 to 12.
void BuildOrvkPanel(HWND panel, DeviceContext* dev) {
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 10);
    for (int i = 0; i < 8; ++i) DUI_CreatePanelControl(panel, ORVK_INDEX_A + i, dev, static_cast<uint32_t>(i));
    DUI_CreateOperationBox(panel, dev, 12);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_RIGHT | 0, 13);
    for (int i = 0; i < 8; ++i)
        DUI_CreatePanelControl(panel, ORVK_SIGNAL_A + i, dev, DUI_PANEL_RIGHT | static_cast<uint32_t>(i));
    const int readings[] = {ORVK_TOTAL_PACKETS, ORVK_LOST_BYTES, ORVK_FREQUENCY, ORVK_SYNC};
    for (int k = 0; k < 4; ++k) DUI_CreatePanelControl(panel, readings[k], dev, DUI_PANEL_RIGHT | (9u + k));
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Advance buttons"), 15, 2);
    DUI_CreatePanelButton(panel, kScanButton, TR_TranslateDevText(L"Scan..."), 0, 3, 15, 0);
}

}  // namespace

INT_PTR DUNOKCCD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    static DRV_PageSlot s_slot;
    // Looked up before the switch because WM_INITDIALOG already needs the device.
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (!DunokReady(dev)) return FALSE;
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 9, 4000);
            // Takes records 0 to 3 by number, while kDunokPageRecords names the records to
            // release; both must stay the same set.
            for (int i = 0; i < 4; ++i) DUI_CreateParamControl(page, i, dev, 0, nullptr, 0, static_cast<uint32_t>(i));
            DUI_CreateParamControl(page, DUNOKCCD_RECORD_FORMAT, dev, 0, nullptr, 0, 4);
            DUI_CreateParamControl(page, DUNOKCCD_FILTER, dev, 0, nullptr, 0, 7);
            DUI_CreateParamControl(page, DUNOKCCD_MATH_RADIUS, dev, 0, nullptr, 0, 8);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Index selection"), 1, 0, 1, 9, 4025);
            for (int i = 0; i < 8; ++i)
                DUI_CreateParamControl(page, DUNOKCCD_INDEX_A + i, dev, 0, nullptr, 1, static_cast<uint32_t>(i));
            DUI_CreateParamControl(page, DUNOKCCD_MATH_INDEX, dev, 0, nullptr, 1, 8);
            return FALSE;
        case DUIM_SETUPLEVEL:
            // A control's dialog id is its record number. GetDlgItem also covers a page that built
            // nothing, as this case does not ask DunokReady.
            for (int id : {static_cast<int>(DUNOKCCD_UNIT), static_cast<int>(DUNOKCCD_DECIMALS)})
                if (HWND c = GetDlgItem(page, id)) EnableWindow(c, wParam != 0);
            // A dialog procedure hands back a message's result through DWLP_MSGRESULT; returning
            // TRUE alone would not deliver the 1.
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
            return TRUE;
        // A parent gets WM_DESTROY before its children do, so the controls still exist while they
        // are released.
        case WM_DESTROY:
            if (DunokReady(dev))
                for (int i : kDunokPageRecords) DUI_ReleaseParamControl(page, i, dev);
            return FALSE;
        default: return DunokReady(dev) ? DUI_SettingsPageProc(page, message, wParam, lParam, dev) : FALSE;
    }
}

INT_PTR ORVK_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (!OrvkReady(dev)) return FALSE;
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 8, 4000);
            DUI_CreateParamControl(page, ORVK_RECORD_FORMAT, dev, 0, nullptr, 0, 0);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Index selection"), 1, 0, 1, 8, 4025);
            for (int i = 0; i < 8; ++i)
                DUI_CreateParamControl(page, ORVK_INDEX_A + i, dev, 0, nullptr, 1, static_cast<uint32_t>(i));
            return FALSE;
        // No control here depends on the level, but the sender still gets the same answer.
        case DUIM_SETUPLEVEL:
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
            return TRUE;
        case WM_DESTROY:
            if (OrvkReady(dev)) {
                DUI_ReleaseParamControl(page, ORVK_RECORD_FORMAT, dev);
                for (int i = 0; i < 8; ++i) DUI_ReleaseParamControl(page, ORVK_INDEX_A + i, dev);
            }
            return FALSE;
        default: return OrvkReady(dev) ? DUI_SettingsPageProc(page, message, wParam, lParam, dev) : FALSE;
    }
}

INT_PTR DUNOKCCD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    // Judged from the stored device, which WM_INITDIALOG has not set yet; that case therefore asks
    // again with the device from lParam.
    const bool ready = DunokReady(dev);
    switch (message) {
        case WM_INITDIALOG:
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (DunokReady(dev)) {
                // The record holds the panel's handle only while the panel lives; WM_DESTROY
                // clears it.
                DEV_SetHandleParam(&dev->params[DUNOKCCD_T_ONLINE], static_cast<HANDLE>(panel));
                BuildDunokPanel(panel, dev);
                KeepScanWindow(panel, DUNOKCCD_CreateScanWindow(dev, GetModuleHandleW(nullptr)));
            }
            // Goes on to DUI_PanelProc, which thus sees WM_INITDIALOG with the new device.
            break;
        case WM_TIMER:
            if (ready) {
                for (int i = DUNOKCCD_SIGNAL_A; i <= DUNOKCCD_MATH; ++i) Update(panel, dev, i);
                for (int i = DUNOKCCD_INDEX_A; i <= DUNOKCCD_MATH_INDEX; ++i) Update(panel, dev, i);
                for (int i : {DUNOKCCD_FILTER, DUNOKCCD_MATH_RADIUS, DUNOKCCD_TOTAL_SCANS, DUNOKCCD_FREQUENCY,
                              DUNOKCCD_TRANSMIT, DUNOKCCD_SYNC})
                    Update(panel, dev, i);
            }
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) != kScanButton) break;
            ShowScanWindow(panel);
            return TRUE;
        case WM_DESTROY:
            if (ready) DEV_SetHandleParam(&dev->params[DUNOKCCD_T_ONLINE], nullptr);
            DropScanWindow(panel);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

INT_PTR ORVK_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    const bool ready = OrvkReady(dev);
    switch (message) {
        case WM_INITDIALOG:
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (OrvkReady(dev)) {
                // This tester keeps the panel's handle in its state instead of a record.
                if (OrvkState* s = ORVK_State(dev)) s->panel = panel;
                BuildOrvkPanel(panel, dev);
                KeepScanWindow(panel, ORVK_CreateScanWindow(dev, GetModuleHandleW(nullptr)));
            }
            break;
        case WM_TIMER:
            if (ready) {
                for (int i = ORVK_SIGNAL_A; i < ORVK_SIGNAL_A + 8; ++i) Update(panel, dev, i);
                for (int i = ORVK_INDEX_A; i < ORVK_INDEX_A + 8; ++i) Update(panel, dev, i);
                for (int i : {ORVK_TOTAL_PACKETS, ORVK_LOST_BYTES, ORVK_FREQUENCY, ORVK_SYNC}) Update(panel, dev, i);
                OrvkState now{};
                // Works on a copy of the state. With the last scan at 10000 ms, ticks up to 12500
                // ask for nothing and later ones post the request, until a new scan moves scanTime
                // on.
                if (ORVK_CopyState(dev, &now) && CLK_NowMs() - now.scanTime > kResubscribeMs) {
                    ParamValue on{};
                    on.u = 1;
                    DEV_PostWrite(dev, ORVK_Write, ORVK_T_SUBS, &on, nullptr, 0);
                }
            }
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) != kScanButton) break;
            ShowScanWindow(panel);
            return TRUE;
        case WM_DESTROY:
            if (ready)
                if (OrvkState* s = ORVK_State(dev)) s->panel = nullptr;
            DropScanWindow(panel);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
