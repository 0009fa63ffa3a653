// VRELM-CCD's two settings pages and its on-line panel. The panel reads the
// detector only through jobs on the request worker, one read a tick in a
// rotation of eight; a spectrum is read only while no acquisition runs, so
// the panel never competes with a running measurement.
#include <cwchar>
#include <new>
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/ui/vrelm_ccd_scan_window.h"
#include "drivers/ccd/vrelm_ccd.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// Serves the two settings pages and drives the panel from a timer. A tick posts at most one read,
// whose completion returns as DUIM_UPDATECONTROL, and sends the same message for the measured
// values already in the records. The panel procedure draws state and errors itself and leaves
// other controls to DUI_PanelProc. The panel's data in GWLP_USERDATA holds the device and the
// handles of the scan and report windows, and must be in place before any message can find its
// device.
constexpr int kScanButton = 5101;
constexpr int kReportButton = 5102;
constexpr int kErrorsButton = 5103;
constexpr int kNoRead = -1;

// Guards access by parameter index: a table shorter than VRELMCCD_PARAM_COUNT counts as no table.
bool Ready(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= VRELMCCD_PARAM_COUNT; }

// The panel's window data: its device and the windows it owns.
struct VrelmCcdPanel {
    // Borrowed from the creation parameter; the panel doesn't free it.
    DeviceContext* device;
    wchar_t text[260];
    HWND report;
    HWND viewer;
};

// Null before WM_INITDIALOG has stored the data and after WM_DESTROY has cleared it.
VrelmCcdPanel* PanelData(HWND panel) {
    return reinterpret_cast<VrelmCcdPanel*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}
DeviceContext* PanelDevice(HWND panel) {
    VrelmCcdPanel* p = PanelData(panel);
    return p ? p->device : nullptr;
}

// Writes only a text that differs, which spares the control a repaint on each status read.
void SetText(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// The read of the tick: the status four times in eight, the lamp, one
// spectrum and the lamp life once each.
int TickRead(DeviceContext* dev, int tick) {
    // Even ticks read the status and odd ones the rest, tick 1 of the round being idle. A count of
    // 13 gives 13 % 8 = 5, the spectrum's turn, which is skipped while any signal is active.
    switch (tick % 8) {
        case 0:
        case 2:
        case 4:
        case 6: return VRELMCCD_P_STATUS;
        case 3: return VRELMCCD_P_LAMP;
        case 5: return DEV_CountActiveSignals(dev, nullptr) == 0 ? VRELMCCD_P_SIGNAL_A : kNoRead;
        case 7: return VRELMCCD_P_LIFE;
        default: return kNoRead;
    }
}

// Draws both controls from the records after a status read; the error has no read of its own in
// the rotation and takes the status of this one.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND state = GetDlgItem(panel, VRELMCCD_P_STATUS);
    HWND error = GetDlgItem(panel, VRELMCCD_P_ERROR);
    DUI_SetControlStatus(state, status);
    DUI_SetControlStatus(error, status);
    // The state's text depends on the lamp as well, so the lamp's last known word goes along.
    const uint32_t lamp = DRV_PeekWord(&dev->params[VRELMCCD_P_LAMP]);
    SetText(state, VRELMCCD_StateText(DRV_PeekWord(&dev->params[VRELMCCD_P_STATUS]), &lamp));
    std::wstring bits;
    // The 5 limits how many error numbers are formatted into the narrow control; the errors button
    // shows the full list with texts.
    VRELMCCD_FormatErrorBits(DRV_PeekWord(&dev->params[VRELMCCD_P_ERROR]), &bits, 5);
    SetText(error, bits.c_str());
}

// Builds, for example, "Errors (SN 123)". A missing serial leaves the place empty, and the text is
// returned as a string of its own because the buffer ends with the call.
std::wstring Caption(DeviceContext* dev, const wchar_t* what) {
    const wchar_t* serial = DEV_GetSerial(dev);
    wchar_t text[260];
    PLT_swprintf(text, 260, L"%ls (SN %ls)", TR_TranslateDevText(what), serial ? serial : L"");
    return text;
}

// Left and right columns count their rows separately, DUI_PANEL_RIGHT choosing the right one. On
// the left the lamp and four indexes fill rows 0 to 4, the peak parameters start at 8 and the
// operation box at 13. On the right the status fills 0 to 3, the signals 6 to 10 and the buttons
// 13 and 14.
void BuildPanel(HWND panel, DeviceContext* dev) {
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 6);
    DUI_CreatePanelControl(panel, VRELMCCD_P_LAMP, dev, 0);
    for (int k = 0; k < 4; ++k) DUI_CreatePanelControl(panel, VRELMCCD_P_INDEX_A + k, dev, 1u + k);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Peak parameters"), 8, 3);
    DUI_CreatePanelControl(panel, VRELMCCD_P_PEAK_MODE, dev, 8);
    DUI_CreatePanelControl(panel, VRELMCCD_P_PEAK_HEIGHT, dev, 9);
    DUI_CreateOperationBox(panel, dev, 13);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT | 0, 4);
    const int status[] = {VRELMCCD_P_STATUS, VRELMCCD_P_ERROR, VRELMCCD_P_LIFE, VRELMCCD_P_LAMPS};
    for (int k = 0; k < 4; ++k) DUI_CreatePanelControl(panel, status[k], dev, DUI_PANEL_RIGHT | static_cast<uint32_t>(k));
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_RIGHT | 6, 5);
    // Relies on the five signal records being consecutive from VRELMCCD_P_SIGNAL_A.
    for (int k = 0; k < 5; ++k)
        DUI_CreatePanelControl(panel, VRELMCCD_P_SIGNAL_A + k, dev, DUI_PANEL_RIGHT | (6u + k));
    DUI_CreatePanelGroup(panel, 0, L"Advanced buttons", DUI_PANEL_RIGHT | 13, 2);
    DUI_CreatePanelButton(panel, kScanButton, L"Scan...", 0, 2, DUI_PANEL_RIGHT | DUI_PANEL_EXTRA(1) | 13, 0);
    DUI_CreatePanelButton(panel, kErrorsButton, L"Decode errors", 1, 2, DUI_PANEL_RIGHT | 13, 0);
    DUI_CreatePanelButton(panel, kReportButton, L"Device report", 1, 2, DUI_PANEL_RIGHT | 14, 0);
}

}  // namespace

// Lists each set bit under its number counted from 1: word 0x8 gives one line beginning " 4 - ".
// Bits without a text are left out, and a null text function leaves out all of them. "None"
// appears only for a zero word.
int VRELMCCD_ShowErrorBits(HWND owner, uint32_t word, const wchar_t* caption, const wchar_t* (*text)(int)) {
    std::wstring lines;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(word & (1u << bit))) continue;
        const wchar_t* what = text ? text(bit + 1) : nullptr;
        if (!what || !*what) continue;
        wchar_t line[400];
        PLT_swprintf(line, 400, L"%2d - %ls\r\n", bit + 1, what);
        lines += line;
    }
    DEV_MessageBox(owner, word ? lines.c_str() : TR_TranslateDevText(L"None"), caption, L"S06CCD_errors",
                   MB_OK | MB_ICONINFORMATION);
    return 1;
}

INT_PTR VRELMCCD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Static because only WM_INITDIALOG carries the device in lParam; the slot lasts between
    // calls, so later messages can be matched with it.
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            // Without the full parameter table the page stays empty, and the later cases test
            // Ready again before they touch a record.
            if (!Ready(dev)) return FALSE;
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Basic parameters"), 0, 0, 2, 4, 4000);
            for (int k = 0; k < 4; ++k)
                DUI_CreateParamControl(page, VRELMCCD_P_INDEX_A + k, dev, 0, nullptr, 0, static_cast<uint32_t>(k));
            DUI_CreateParamControl(page, VRELMCCD_P_FILTER, dev, 0, nullptr, 1, 0);
            DUI_CreateParamControl(page, VRELMCCD_P_PEAK_MODE, dev, 0, nullptr, 1, 2);
            DUI_CreateParamControl(page, VRELMCCD_P_PEAK_HEIGHT, dev, 0, nullptr, 1, 3);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Scan parameters"), 0, 6, 1, 3, 4006);
            DUI_CreateParamControl(page, VRELMCCD_P_SHOW_TEXT, dev, 0, nullptr, 0, 6);
            DUI_CreateParamControl(page, VRELMCCD_P_SHOW_GRIDS, dev, 0, nullptr, 0, 7);
            // FALSE from WM_INITDIALOG tells the dialog manager not to set the default focus. The
            // message isn't passed to DUI_SettingsPageProc.
            return FALSE;
        case WM_CLOSE:
        // Answered with 1 here and kept from the shared procedure, unlike on the start/stop page,
        // where both messages take the default path.
        case DUIM_SETUPLEVEL:
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
            return TRUE;
        case WM_DESTROY:
            // The controls are released through the device, so this happens only while its table
            // is usable.
            if (Ready(dev)) DUI_ReleaseControls(page, dev);
            return FALSE;
        default: return Ready(dev) ? DUI_SettingsPageProc(page, message, wParam, lParam, dev) : FALSE;
    }
}

// Pairs a lamp and an exposure parameter for start-up on the left with the same pair for the stop
// on the right. Its slot is separate from the other page's, so the two don't disturb each other's
// device.
INT_PTR VRELMCCD_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (!Ready(dev)) return FALSE;
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Start-up parameters"), 0, 0, 1, 2, 4000);
            DUI_CreateParamControl(page, VRELMCCD_P_INITIAL_LAMP, dev, 0, nullptr, 0, 0);
            DUI_CreateParamControl(page, VRELMCCD_P_INITIAL_EXP, dev, 0, nullptr, 0, 1);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Stop parameters"), 1, 0, 1, 2, 4025);
            DUI_CreateParamControl(page, VRELMCCD_P_FINAL_LAMP, dev, 0, nullptr, 1, 0);
            DUI_CreateParamControl(page, VRELMCCD_P_FINAL_EXP, dev, 0, nullptr, 1, 1);
            return FALSE;
        case WM_DESTROY:
            if (Ready(dev)) DUI_ReleaseControls(page, dev);
            return FALSE;
        default: return Ready(dev) ? DUI_SettingsPageProc(page, message, wParam, lParam, dev) : FALSE;
    }
}

INT_PTR VRELMCCD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    // Taken from the stored window data, so it is false during WM_INITDIALOG, which therefore
    // tests the device from lParam itself.
    const bool ready = Ready(dev);
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            auto* data = new (std::nothrow) VrelmCcdPanel{};
            if (data) data->device = dev;
            // Stored before any control is built, so messages raised by the creation already find
            // the device. A failed allocation stores null, and the panel then stays without
            // controls of its own.
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
            if (data && Ready(dev)) {
                DEV_SetHandleParam(&dev->params[VRELMCCD_P_ONLINE], static_cast<HANDLE>(panel));
                BuildPanel(panel, dev);
                data->viewer = VRELMCCD_CreateScanWindow(dev, nullptr);
                data->report = VRELMCCD_CreateReportWindow(dev, nullptr);
            }
            break;
        }
        case WM_TIMER:
            if (ready) {
                // The counter belongs to the device and advances on idle ticks too, which keeps
                // the rotation moving.
                const int index = TickRead(dev, dev->panelTicks);
                if (index != kNoRead) DEV_PostRead(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL);
                ++dev->panelTicks;
                const int shown[] = {VRELMCCD_P_SIGNAL_A,     VRELMCCD_P_SIGNAL_A + 1, VRELMCCD_P_SIGNAL_A + 2,
                                     VRELMCCD_P_SIGNAL_A + 3, VRELMCCD_P_SIGNAL_P,     VRELMCCD_P_PEAK_MODE,
                                     VRELMCCD_P_PEAK_HEIGHT};
                // Redraws seven values from the records without asking the detector. The messages
                // come back to this procedure and, as none is the status, end in DUI_PanelProc.
                for (int i : shown)
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i),
                                 static_cast<LPARAM>(DRV_PeekStatus(&dev->params[i])));
            }
            return TRUE;
        case DUIM_UPDATECONTROL:
            // One status read refreshes two controls, state and error, with texts the framework's
            // update doesn't make.
            if (ready && wParam == VRELMCCD_P_STATUS) {
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (ready && lParam != 0) {
                const int id = LOWORD(wParam);
                if (id == kScanButton || id == kReportButton) {
                    // Can't be null here: ready was derived from this same window data.
                    const VrelmCcdPanel* data = PanelData(panel);
                    // A window that couldn't be created has a null handle and is skipped. Without
                    // SWP_NOZORDER the null second argument means HWND_TOP, so an already open
                    // window also comes to the front.
                    if (HWND shown = id == kScanButton ? data->viewer : data->report)
                        SetWindowPos(shown, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
                    return TRUE;
                }
                // The caption's temporary string lives until the call has returned. The command
                // then still goes on to DUI_PanelProc.
                if (id == kErrorsButton)
                    VRELMCCD_ShowErrorBits(panel, DRV_PeekWord(&dev->params[VRELMCCD_P_ERROR]),
                                           Caption(dev, L"Errors").c_str(), VRELMCCD_ErrorText);
            }
            break;
        case WM_CLOSE: return TRUE;
        case WM_DESTROY: {
            // The order matters: first the device forgets the panel, then the window forgets its
            // data, and only then are the windows and the data destroyed. A message arriving in
            // between finds null instead of freed memory.
            if (ready) DEV_SetHandleParam(&dev->params[VRELMCCD_P_ONLINE], nullptr);
            VrelmCcdPanel* data = PanelData(panel);
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            // IsWindow covers a window that has already been destroyed by other means, whose
            // handle would still be stored here.
            if (data && data->report && IsWindow(data->report)) DestroyWindow(data->report);
            if (data && data->viewer && IsWindow(data->viewer)) DestroyWindow(data->viewer);
            delete data;
            // dev was read before the data was deleted and points to the device, not into the
            // data, so it can still be passed on.
            return DUI_PanelProc(panel, message, wParam, lParam, dev);
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
