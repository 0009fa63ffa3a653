// The QOZ detector's on-line panel. The detector says nothing unasked, so
// the panel polls its status values in a fixed rotation through the
// device's request worker and redraws the absorbance of the framework's
// latest measurement on every other tick. It owns the scan window (none for
// the FIX models) and the report window it opens.
#include <cstdlib>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/property_values.h"
#include "devices/ui/online_panel.h"
#include "drivers/ccd/qoz.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/ccd/ui/qoz_windows.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Runs the on-line panel on a timer: a tick may post one read to the device's jobs, and the
// finished read comes back as kReadDone with the parameter index and its status. The drawing
// functions then format what the records hold, so the window thread doesn't wait for the detector.
// Absorbance takes the same path without a read, by a kReadDone the panel sends itself. Window
// data hangs on GWLP_USERDATA from creation to WM_DESTROY. The error formatting, status drawing
// and button handling are written to serve other panels too, with the device operations passed in.
constexpr UINT kReadDone = WM_USER + 100;
constexpr int kScanButton = 5101;
constexpr int kReportButton = 5102;
constexpr int kErrorsButton = 5103;
constexpr int kShownErrorNumbers = 5;

// One for each panel, zeroed by calloc and released by free at WM_DESTROY. No constructor or
// destructor runs, so members must stay plain data for which zero means "none".
struct PanelData {
    DeviceContext* dev;
    // Shared formatting buffer: a text must reach its control before the next one is formatted.
    // Its 260 characters are the size QOZ_FormatErrorBits writes against.
    wchar_t text[260];
    HWND report;
    HWND scan;  // the family's scan window; none for the FIX models
};

// Null until Create has stored the data and again after WM_DESTROY, so messages outside that span
// must cope without it.
PanelData* DataOf(HWND panel) { return reinterpret_cast<PanelData*>(GetWindowLongPtrW(panel, GWLP_USERDATA)); }

bool Ready(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= QOZ_PARAM_COUNT; }

uint32_t Word(DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }

INT_PTR Answer(HWND panel, LRESULT result) {
    SetWindowLongPtrW(panel, DWLP_MSGRESULT, result);
    return TRUE;
}

void Build(HWND panel, DeviceContext* dev) {
    const uint32_t model = Word(dev, QOZ_P_MODEL);
    const int n = QOZ_ModelChannels(model);
    const bool fixed = QOZ_ModelFixed(model);
    // Lamp and time constant take two rows. Models with settable wavelengths put n more between
    // them; fixed models show theirs in a separate group below.
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, fixed ? 2 : n + 2);
    DUI_CreatePanelControl(panel, QOZ_P_LAMP, dev, 0);
    uint32_t row = 1;
    if (!fixed)
        for (int k = 0; k < n; ++k) DUI_CreatePanelControl(panel, QOZ_P_WAVELENGTH + k, dev, row++);
    DUI_CreatePanelControl(panel, QOZ_P_TIME_CONSTANT, dev, row);
    if (fixed) {
        // The time constant is in row 1 here, so the group starts at row 4. Four wavelengths fill
        // rows 4 to 7 and end just above the measured values at row 8.
        const uint32_t first = row + 3;
        DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Wavelengths"), first, n);
        for (int k = 0; k < n; ++k) DUI_CreatePanelControl(panel, QOZ_P_WAVELENGTH + k, dev, first + uint32_t(k));
    }
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT, 6);
    const int status[] = {QOZ_P_STATUS, QOZ_P_ERROR, QOZ_P_LIFE_TIME, QOZ_P_LAMPS, QOZ_P_BAND_WIDTH};
    for (uint32_t i = 0; i < 5; ++i) DUI_CreatePanelControl(panel, status[i], dev, DUI_PANEL_RIGHT | i);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_FULL | 8, n);
    for (int k = 0; k < n; ++k) {
        DUI_CreatePanelControl(panel, QOZ_P_ABSORBANCE + k, dev, 8 + uint32_t(k));
        DUI_CreatePanelControl(panel, QOZ_P_INTENSITY + k, dev, DUI_PANEL_RIGHT | (8 + uint32_t(k)));
    }
    // Two rows below the last channel: with two channels, in rows 8 and 9, the operation box and
    // the buttons start at row 12.
    const uint32_t e = 8 + uint32_t(n) + 2;
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Make operation"), e, 2);
    DUI_CreateOperationBox(panel, dev, e);
    DUI_CreatePanelGroup(panel, 0, L"Advanced buttons", DUI_PANEL_RIGHT | e, 2);
    DUI_CreatePanelButton(panel, kScanButton, L"Scan...", 0, 2, DUI_PANEL_RIGHT | DUI_PANEL_EXTRA(1) | e, 0);
    DUI_CreatePanelButton(panel, kErrorsButton, L"Decode errors", 1, 2, DUI_PANEL_RIGHT | e, 0);
    DUI_CreatePanelButton(panel, kReportButton, L"Device report", 1, 2, DUI_PANEL_RIGHT | (e + 1), 0);
}

// Two bits a channel, channel 0 lowest. For marks 0x24 (binary 10 01 00) channel 0 has no mark,
// channel 1 reads OVF and channel 2 UNF.
const wchar_t* Mark(uint32_t marks, int channel) {
    static const wchar_t* const kMarks[4] = {L"", L"OVF", L"UNF", L"BGN"};
    return kMarks[(marks >> (2 * channel)) & 3u];
}

// Compares first, so that polling an unchanged value doesn't repaint the control.
void SetText(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// Draws one value for each channel of the model from consecutive records starting at first; the
// control ids run in step with them. flagsAt is the record whose word holds the channels' marks.
// Values are peeked from the records, without a request to the device.
void DrawChannels(HWND panel, PanelData* data, int first, int flagsAt, uint32_t status) {
    DeviceContext* dev = data->dev;
    const int n = QOZ_ModelChannels(Word(dev, QOZ_P_MODEL));
    const uint32_t marks = Word(dev, flagsAt);
    for (int k = 0; k < n; ++k) {
        const ParamRecord* rec = &dev->params[first + k];
        HWND control = GetDlgItem(panel, first + k);
        if (!control) continue;
        DUI_SetControlStatus(control, status);
        const wchar_t* mark = Mark(marks, k);
        const wchar_t* gap = *mark ? L" " : L"";
        double value = DRV_PeekValue(rec);
        if (first == QOZ_P_ABSORBANCE) {
            // Absorbance follows the display settings of its record, in scale as well as decimals;
            // intensity below is printed unscaled with two decimals, for example "12.34 OVF".
            DEV_ScaleToDisplay(rec, &value);
            int decimals = int(DPF_GETDECIMALS(rec->flags));
            DEV_AdjustDecimals(rec, &decimals);
            PLT_swprintf(data->text, 260, L"%.*f%s%s", decimals, value, gap, mark);
        } else {
            PLT_swprintf(data->text, 260, L"%.2f%s%s", value, gap, mark);
        }
        SetText(control, data->text);
    }
}

// The read of the rotation's tick, or -1.
int PollIndex(DeviceContext* dev, int tick) {
    // Nine of the 21 ticks read something. The state comes at 0, 7 and 14, evenly seven ticks
    // apart also across the wrap; the slower values get one read a round.
    switch (tick % 21) {
        case 0: case 7: case 14: return QOZ_P_STATUS;
        case 2: return QOZ_P_LAMP;
        case 4: return QOZ_P_INTENSITY;
        case 6: return QOZ_P_WAVELENGTH;
        case 11: return QOZ_P_LIFE_TIME;
        case 13: {
            // Devices marked compatible get no band width read; without the private data the read
            // is made.
            const QozSpars* sp = QOZ_Spars(dev);
            return sp && sp->compatible ? -1 : QOZ_P_BAND_WIDTH;
        }
        case 20: return QOZ_P_TIME_CONSTANT;
        default: return -1;
    }
}

void Tick(HWND panel, DeviceContext* dev) {
    const int t = dev->panelTicks;
    // Sent to the panel itself in the form of a finished read, so kReadDone has one drawing path.
    // No job is posted: the record already holds the latest measurement.
    if (t % 2 == 0) SendMessageW(panel, kReadDone, QOZ_P_ABSORBANCE, LPARAM(DRV_PeekStatus(&dev->params[QOZ_P_ABSORBANCE])));
    const int index = PollIndex(dev, t);
    if (index >= 0) DEV_PostRead(dev, QOZ_Read, index, panel, kReadDone);
    // The counter is kept in the device, not in the window data, and moves on also when the tick
    // had no read; otherwise the rotation would stop there.
    dev->panelTicks = t + 1;
}

BOOL Create(HWND panel, DeviceContext* dev) {
    if (!Ready(dev)) return FALSE;
    Build(panel, dev);
    auto* data = static_cast<PanelData*>(std::calloc(1, sizeof(PanelData)));
    if (data) {
        data->dev = dev;
        // A fixed model leaves scan null, which the button handler and WM_DESTROY both test for.
        if (!QOZ_ModelFixed(Word(dev, QOZ_P_MODEL))) data->scan = QOZ_CreateScanWindow(dev, nullptr);
        data->report = QOZ_CreateReportWindow(dev, nullptr);
        // Must precede the OCM_ENABLE below: the panel procedure finds its device only through
        // this pointer.
        SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
    }
    DEV_SetHandleParam(&dev->params[QOZ_P_ONLINE], panel);
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    return TRUE;
}

}  // namespace

// Walks the bits from the lowest and counts each set one, but prints only the first maxCount. Word
// 0x25 has bits 0, 2 and 5 set, giving "1,3,6" and the result 3 with a maxCount of 5.
int QOZ_FormatErrorBits(uint32_t word, wchar_t* out, int maxCount) {
    if (!out) return -1;
    int set = 0, shown = 0;
    out[0] = 0;
    size_t used = 0;
    for (int b = 0; b < 32; ++b) {
        if (!(word >> b & 1u)) continue;
        ++set;
        // Goes on counting without printing, since the result is the number of all set bits.
        if (shown >= maxCount) continue;
        // used is the length so far, so each number is appended and the remaining room shrinks
        // with it. Even all 32 numbers with their commas take only 86 characters.
        used += size_t(PLT_swprintf(out + used, 260 - used, shown ? L",%u" : L"%u", unsigned(b + 1)));
        ++shown;
    }
    if (set == 0) PLT_swprintf(out, 260, L"%s", TR_TranslateDevText(L"None"));
    else if (set >= maxCount) PLT_swprintf(out + used, 260 - used, L",...");
    return set;
}

// Bits whose text is null or empty get no line. "None" depends on the word itself, not on whether
// lines were found.
int QOZ_ShowErrorBits(HWND owner, uint32_t word, const wchar_t* caption, const wchar_t* (*text)(uint32_t)) {
    if (!text) return 0;
    std::wstring lines;
    for (int b = 0; b < 32; ++b) {
        if (!(word >> b & 1u)) continue;
        const wchar_t* t = text(uint32_t(b + 1));
        if (!t || !*t) continue;
        wchar_t line[320];
        PLT_swprintf(line, 320, L"%2d - %s\r\n", b + 1, t);
        lines += line;
    }
    if (!word) lines = TR_TranslateDevText(L"None");
    MessageBoxW(owner, lines.c_str(), caption, MB_OK);
    return 1;
}

// State and errors are drawn together under one status: the rotation here has no read for the
// error record and redraws it whenever a state read is done.
void QOZ_PanelDrawStatus(HWND panel, DeviceContext* dev, uint32_t status, wchar_t* text) {
    if (HWND state = GetDlgItem(panel, QOZ_P_STATUS)) {
        DUI_SetControlStatus(state, status);
        SetText(state, QOZ_StateText(Word(dev, QOZ_P_STATUS)));
    }
    if (HWND errors = GetDlgItem(panel, QOZ_P_ERROR)) {
        DUI_SetControlStatus(errors, status);
        QOZ_FormatErrorBits(Word(dev, QOZ_P_ERROR), text, kShownErrorNumbers);
        SetText(errors, text);
    }
}

bool QOZ_PanelButtonsAndRun(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev, HWND scan,
                            HWND report, int (*read)(DeviceContext*, int), int (*action)(DeviceContext*, int)) {
    if (!DRV_HasParams(dev) || dev->paramCount < QOZ_PARAM_COUNT) return false;
    if (message == OCM_RUNSTARTED) {
        // Posted ahead of the device time read, and only when the parameter asks for an autozero
        // at injection.
        if (Word(dev, QOZ_P_AUTOZERO_AT_INJECTION)) DEV_PostActionEx(dev, action, 0, nullptr, 0, 2);
        DEV_PostRead(dev, read, QOZ_P_DEVICE_TIME, nullptr, 0);
        // False although handled, so the framework's panel procedure sees the run start as well.
        return false;
    }
    // Commands from controls carry the control's handle in lParam; menu and accelerator commands
    // have zero there and are left to the caller.
    if (message != WM_COMMAND || lParam == 0) return false;
    const int id = LOWORD(wParam);
    if (id == kScanButton || id == kReportButton) {
        // A fixed model has no scan window; its button command is still answered, with nothing
        // shown.
        if (HWND window = id == kScanButton ? scan : report)
            SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
        Answer(panel, 1);
        return true;
    }
    if (id == kErrorsButton) {
        wchar_t caption[160];
        PLT_swprintf(caption, 160, L"%s (SN %s)", TR_TranslateDevText(L"Errors"), DEV_GetSerial(dev));
        QOZ_ShowErrorBits(panel, Word(dev, QOZ_P_ERROR), caption, [](uint32_t n) { return QOZ_ErrorText(int(n)); });
    }
    return false;
}

INT_PTR QOZ_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    PanelData* data = DataOf(panel);
    DeviceContext* dev = data ? data->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG:
            // The window data doesn't exist yet, so the device comes from the creation parameter.
            // Create's result isn't used: DUI_PanelProc gets the message in either case.
            dev = reinterpret_cast<DeviceContext*>(lParam);
            Create(panel, dev);
            break;
        case WM_COMMAND:
        case OCM_RUNSTARTED:
            if (data && QOZ_PanelButtonsAndRun(panel, message, wParam, lParam, dev, data->scan, data->report, QOZ_Read,
                                               QOZ_Action))
                return TRUE;
            break;
        case WM_TIMER:
            if (Ready(dev)) Tick(panel, dev);
            return Answer(panel, 1);
        case OCM_ENABLE:
            // The framework goes first because it may enable the scan button again; the fixed
            // model's exception has to be applied after it.
            DUI_PanelProc(panel, message, wParam, lParam, dev);
            if (Ready(dev) && QOZ_ModelFixed(Word(dev, QOZ_P_MODEL)))
                if (HWND scan = GetDlgItem(panel, kScanButton)) EnableWindow(scan, FALSE);
            return Answer(panel, 1);
        case kReadDone:
            // Absorbance, intensity and state need marks or texts of their own and are drawn here.
            // Reads of other indexes, such as the lamp, fall through to DUI_PanelProc.
            if (!Ready(dev) || !data) break;
            if (wParam == QOZ_P_ABSORBANCE) {
                DrawChannels(panel, data, QOZ_P_ABSORBANCE, QOZ_P_EABS, uint32_t(lParam));
                return TRUE;
            }
            if (wParam == QOZ_P_INTENSITY) {
                DrawChannels(panel, data, QOZ_P_INTENSITY, QOZ_P_EINT, uint32_t(lParam));
                return TRUE;
            }
            if (wParam == QOZ_P_STATUS) {
                QOZ_PanelDrawStatus(panel, dev, uint32_t(lParam), data->text);
                return TRUE;
            }
            break;
        case WM_CLOSE: return Answer(panel, 1);
        case WM_DESTROY:
            // The device's record of the panel is cleared before the windows and the data go, so
            // it doesn't keep a handle to a destroyed window.
            if (Ready(dev)) DEV_SetHandleParam(&dev->params[QOZ_P_ONLINE], nullptr);
            if (data) {
                if (data->scan) DestroyWindow(data->scan);
                if (data->report) DestroyWindow(data->report);
                // Cleared before the free, so a later message finds no data instead of a dangling
                // pointer. dev is a local copy and stays usable for DUI_PanelProc below.
                SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
                std::free(data);
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
