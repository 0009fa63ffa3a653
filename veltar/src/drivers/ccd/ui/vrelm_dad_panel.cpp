// The VRELM DAD on-line panel: live values with the detector's marks, a
// fixed poll rotation through the device's request worker, the autozero at
// run start, the error bytes and their decoding, and the device report
// window it owns.
#include <cstdio>
#include <cwchar>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/ccd/ui/vrelm_dad_report_window.h"
#include "drivers/ccd/ui/vrelm_dad_spectrum_window.h"
#include "drivers/ccd/vrelm_dad.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

constexpr int kScanButton = 5101;
constexpr int kReportButton = 5102;
constexpr int kErrorsButton = 5103;
constexpr int kNoRead = -1;

// What the panel reads at each tick of its rotation of 21.
int ReadAt(int tick) {
    // The remainder makes the schedule repeat: tick 25 gives 4 and reads the intensity. The status
    // comes round every 7 ticks, the other parameters once in 21, and the twelve slots without a
    // case post nothing.
    switch (tick % 21) {
        case 0: case 7: case 14: return VRELMDAD_P_STATUS;
        case 2: return VRELMDAD_P_LAMP;
        case 4: return VRELMDAD_P_INTENSITY;
        case 6: return VRELMDAD_P_WAVELENGTH;
        case 11: return VRELMDAD_P_LIFE_TIME;
        case 13: return VRELMDAD_P_HALF_WIDTH;
        case 20: return VRELMDAD_P_TIME_CONSTANT;
        default: return kNoRead;
    }
}

struct PanelData {
    DeviceContext* device;
    wchar_t text[260];
    HWND report;
    HWND spectrum;
};

// Null until WM_INITDIALOG has stored the pointer, and null again once WM_DESTROY has cleared it.
PanelData* DataOf(HWND panel) { return reinterpret_cast<PanelData*>(GetWindowLongPtrW(panel, GWLP_USERDATA)); }

// Guards the fixed parameter indices used below: a table shorter than the driver's would be read
// past its end. The tests run left to right, so a null device or table is not dereferenced.
bool HasTable(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= VRELMDAD_PARAM_COUNT; }

const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

// Rewrites only text that changed, so controls refreshed on every second tick do not repaint while
// their value stands still. A null control is passed over.
void SetWhenDiffers(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// Only the low two bits count, so callers may pass a word whose higher bits belong to other
// channels: 9 (binary 1001) gives 1, "OVF", and the same word shifted right by two gives 2, "UNF".
const wchar_t* Mark(uint32_t code) {
    static const wchar_t* const kMarks[] = {L"", L"OVF", L"UNF", L"BGN"};
    return kMarks[code & 3u];
}

int Channels(const DeviceContext* dev) { return VRELMDAD_DeviceModel(dev).channels; }
// Model 6 has one more absorbance value, which takes an extra row in Build and an extra update in
// ShowAbsorbance.
bool ModelG(const DeviceContext* dev) { return DRV_PeekWord(&dev->params[VRELMDAD_P_MODEL]) == 6; }

// Rows follow from the channel count n and the extra row g. With n = 4 and g = 1 the time constant
// sits at row 5, the measured values at rows 8 to 12, and the operation box at e = 15. The
// parameter index doubles as the control identifier, which is how the Show functions find the
// controls later.
void Build(HWND panel, DeviceContext* dev) {
    const int n = Channels(dev);
    const int g = ModelG(dev) ? 1 : 0;
    DUI_CreatePanelGroup(panel, 0, Tr(L"Adjustable parameters"), 0, 6);
    DUI_CreatePanelControl(panel, VRELMDAD_P_LAMP, dev, 0);
    for (int k = 0; k < n; ++k) DUI_CreatePanelControl(panel, VRELMDAD_P_WAVELENGTH + k, dev, uint32_t(1 + k));
    DUI_CreatePanelControl(panel, VRELMDAD_P_TIME_CONSTANT, dev, uint32_t(1 + n));
    DUI_CreatePanelGroup(panel, 0, Tr(L"Status parameters"), DUI_PANEL_RIGHT | 0, 6);
    const int status[] = {VRELMDAD_P_STATUS, VRELMDAD_P_ERROR, VRELMDAD_P_LIFE_TIME, VRELMDAD_P_LAMPS,
                          VRELMDAD_P_HALF_WIDTH};
    for (int i = 0; i < 5; ++i) DUI_CreatePanelControl(panel, status[i], dev, DUI_PANEL_RIGHT | uint32_t(i));
    DUI_CreatePanelGroup(panel, 0, Tr(L"Measure parameters"), DUI_PANEL_FULL | 8, n + g);
    for (int k = 0; k < n; ++k) {
        DUI_CreatePanelControl(panel, VRELMDAD_P_ABSORBANCE + k, dev, uint32_t(8 + k));
        DUI_CreatePanelControl(panel, VRELMDAD_P_INTENSITY + k, dev, DUI_PANEL_RIGHT | uint32_t(8 + k));
    }
    if (g) DUI_CreatePanelControl(panel, VRELMDAD_P_ABSORBANCE_W, dev, uint32_t(8 + n));
    const uint32_t e = uint32_t(8 + n + g + 2);
    DUI_CreateOperationBox(panel, dev, e);
    DUI_CreatePanelGroup(panel, 0, L"Advanced buttons", DUI_PANEL_RIGHT | e, 2);
    DUI_CreatePanelButton(panel, kScanButton, L"Scan...", 0, 2, DUI_PANEL_RIGHT | e, 0);
    DUI_CreatePanelButton(panel, kErrorsButton, L"Decode errors", 1, 2, DUI_PANEL_RIGHT | e, 0);
    DUI_CreatePanelButton(panel, kReportButton, L"Device report", 1, 2, DUI_PANEL_RIGHT | (e + 1), 0);
}

// One channel value with its mark: "%.*f" and, when marked, a blank and
// the mark.
void ShowChannel(HWND panel, DeviceContext* dev, int index, uint32_t status, uint32_t code, bool convert) {
    HWND control = GetDlgItem(panel, index);
    if (!control) return;
    DUI_SetControlStatus(control, status);
    const ParamRecord* rec = &dev->params[index];
    double value = DRV_PeekValue(rec);
    int decimals = 2;
    // Absorbance is scaled to its display unit, with the decimals taken from the record's flags
    // and then adjusted to match. Intensity passes false and shows the stored number with two
    // decimals.
    if (convert) {
        DEV_ScaleToDisplay(rec, &value);
        decimals = int(DPF_GETDECIMALS(rec->flags));
        DEV_AdjustDecimals(rec, &decimals);
    }
    const wchar_t* mark = Mark(code);
    wchar_t text[64];
    // At two decimals 12.5 becomes "12.50", and with code 1 "12.50 OVF".
    PLT_swprintf(text, 64, L"%.*f%s%s", decimals, value, *mark ? L" " : L"", mark);
    SetWhenDiffers(control, text);
}

void ShowAbsorbance(HWND panel, DeviceContext* dev, uint32_t status) {
    // One word carries the marks of all channels, two bits each from the lowest up, so channel 2
    // is shifted by 4. The extra value of model 6 has a word of its own and needs no shift.
    const uint32_t flags = DRV_PeekWord(&dev->params[VRELMDAD_P_EABS]);
    for (int k = 0; k < Channels(dev); ++k)
        ShowChannel(panel, dev, VRELMDAD_P_ABSORBANCE + k, status, flags >> (2 * k), true);
    if (ModelG(dev))
        ShowChannel(panel, dev, VRELMDAD_P_ABSORBANCE_W, status, DRV_PeekWord(&dev->params[VRELMDAD_P_EABSW]), true);
}

void ShowIntensity(HWND panel, DeviceContext* dev, uint32_t status) {
    const uint32_t flags = DRV_PeekWord(&dev->params[VRELMDAD_P_EINT]);
    for (int k = 0; k < Channels(dev); ++k)
        ShowChannel(panel, dev, VRELMDAD_P_INTENSITY + k, status, flags >> (2 * k), false);
}

void ShowStatus(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND state = GetDlgItem(panel, VRELMDAD_P_STATUS);
    DUI_SetControlStatus(state, status);
    SetWhenDiffers(state, VRELMDAD_StateText(DRV_PeekWord(&dev->params[VRELMDAD_P_STATUS])));
    HWND error = GetDlgItem(panel, VRELMDAD_P_ERROR);
    DUI_SetControlStatus(error, status);
    const uint32_t m = DRV_PeekWord(&dev->params[VRELMDAD_P_MODEL]);
    wchar_t bytes[16];
    // Models 4 to 7 are shown with four error bytes, other models with three.
    VRELMDAD_FormatErrorBytes(DRV_PeekWord(&dev->params[VRELMDAD_P_ERROR]), m >= 4 && m <= 7 ? 4 : 3, bytes);
    SetWhenDiffers(error, bytes);
}

// Absorbance has no slot in ReadAt: on even ticks it is redrawn from the parameter table, with the
// first channel's status for all, through the same message that answers a posted read. The
// position in the rotation is kept in the device, not in the panel's data.
void Tick(HWND panel, DeviceContext* dev) {
    const int t = dev->panelTicks;
    if (t % 2 == 0)
        SendMessageW(panel, DUIM_UPDATECONTROL, VRELMDAD_P_ABSORBANCE,
                     LPARAM(DRV_PeekStatus(&dev->params[VRELMDAD_P_ABSORBANCE])));
    const int index = ReadAt(t);
    // This only queues the read. The answer comes back to the panel as DUIM_UPDATECONTROL with the
    // parameter index, so the timer does not wait for the detector.
    if (index != kNoRead) DEV_PostRead(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL);
    dev->panelTicks = t + 1;
}

void ShowAsIs(HWND w) {
    // The window keeps its position, size and place in the z-order; the pointer is null when it
    // could not be created.
    if (w) SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
}

void DecodeErrors(HWND panel, DeviceContext* dev) {
    wchar_t items[4][DEV_ID_LEN] = {};
    DRV_CopyIdFields(dev, items[0], items[1], items[2], items[3]);
    wchar_t caption[260];
    PLT_swprintf(caption, 260, L"%s (SN %s)", Tr(L"Errors"), items[3]);
    VRELMDAD_ShowErrorList(panel, DRV_PeekWord(&dev->params[VRELMDAD_P_ERROR]), caption, VRELMDAD_ErrorBitText);
}

}  // namespace

INT_PTR VRELMDAD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_INITDIALOG find no data, so dev stays null and they go on to
    // DUI_PanelProc.
    PanelData* data = message == WM_INITDIALOG ? nullptr : DataOf(panel);
    DeviceContext* dev = data ? data->device : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            // Such a device gets no controls or windows from here, and as no data is stored, the
            // later handlers fall through to DUI_PanelProc too.
            if (!HasTable(dev)) return DUI_PanelProc(panel, message, wParam, lParam, dev);
            data = new (std::nothrow) PanelData{dev, {}, nullptr, nullptr};
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
            Build(panel, dev);
            // Without window data the panel has no windows; its buttons do
            // nothing then.
            if (data) {
                data->spectrum = VRELMDAD_CreateScanWindow(dev, nullptr);
                data->report = VRELMDAD_CreateReportWindow(dev, nullptr);
            }
            // Set after Build, so that whoever uses the handle finds the controls in place.
            DEV_SetHandleParam(&dev->params[VRELMDAD_P_ONLINE], panel);
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            SendMessageW(panel, OCM_ENABLE, 0, 0);
            return r;
        }
        case WM_COMMAND:
            if (!HasTable(dev)) break;
            switch (LOWORD(wParam)) {
                // data needs no test of its own: dev is taken from it, so HasTable has already
                // failed when it is null.
                case kScanButton: ShowAsIs(data->spectrum); return 1;
                case kReportButton: ShowAsIs(data->report); return 1;
                case kErrorsButton: DecodeErrors(panel, dev); break;
                default: break;
            }
            break;
        case WM_TIMER:
            if (!HasTable(dev)) break;
            Tick(panel, dev);
            return 1;
        case OCM_RUNSTARTED:
            if (!HasTable(dev)) break;
            // A zero in this parameter skips the autozero; otherwise the action is queued and the
            // run start does not wait for it.
            if (DRV_PeekWord(&dev->params[VRELMDAD_P_AUTOZERO_INJECTION]) != 0)
                DEV_PostActionEx(dev, dev->ops.OpAction, VRELMDAD_ACTION_AUTOZERO, nullptr, 0, 2);
            // A dialog procedure's return value only says that the message was handled; the
            // sender's answer travels in DWLP_MSGRESULT.
            SetWindowLongPtrW(panel, DWLP_MSGRESULT, 1);
            return 1;
        case DUIM_UPDATECONTROL:
            if (!HasTable(dev)) break;
            // Parameters without a case, such as the lamp or the wavelength, are left to
            // DUI_PanelProc.
            switch (int(wParam)) {
                case VRELMDAD_P_ABSORBANCE: ShowAbsorbance(panel, dev, uint32_t(lParam)); return 1;
                case VRELMDAD_P_INTENSITY: ShowIntensity(panel, dev, uint32_t(lParam)); return 1;
                case VRELMDAD_P_STATUS: ShowStatus(panel, dev, uint32_t(lParam)); return 1;
                default: break;
            }
            break;
        case WM_CLOSE: return 1;
        case WM_DESTROY:
            if (data) {
                // The report and spectrum windows were created on dev->notifyWnd, not on the
                // panel, so they must be destroyed here. The user data is cleared before the
                // delete, so a message that still follows finds null and not freed memory; dev is
                // a local copy and stays usable for the last DUI_PanelProc call.
                if (HasTable(dev)) DEV_SetHandleParam(&dev->params[VRELMDAD_P_ONLINE], nullptr);
                if (data->report) DestroyWindow(data->report);
                if (data->spectrum) DestroyWindow(data->spectrum);
                SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
                const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
                delete data;
                return r;
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
