// The DUNOK-QOZ test driver's settings pages and on-line panel. The detector
// says nothing unasked, so the panel polls status, lamp and settings in a
// fixed rotation through the request worker and redraws the two zone
// signals of the framework's latest measurement on every other tick. It
// owns the scan and report windows it opens.
#include <cstdlib>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/dunok_qoz.h"
#include "drivers/ccd/ui/dunok_qoz_windows.h"
#include "drivers/ccd/ui/qoz_windows.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Private message to the settings page. DUNOKQOZ_ParamPage answers it with DUI_ShowSettings,
// provided the device has a parameter table.
constexpr UINT kShowSettings = WM_USER + 9;
// The three button ids are never tested here. Clicks go whole to QOZ_PanelButtonsAndRun, so a
// changed number has to agree with what that function expects.
constexpr int kScanButton = 5101;
constexpr int kReportButton = 5102;
constexpr int kErrorsButton = 5103;

// Guards the direct dev->params[...] accesses below. A table shorter than DUNOKQOZ_PARAM_COUNT
// counts as not ready, because the fixed record indexes could run past its end.
bool Ready(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= DUNOKQOZ_PARAM_COUNT; }

// A dialog procedure's return value only says that the message was handled; the sender's result
// travels in DWLP_MSGRESULT. It is set right before returning, as a nested message to the same
// dialog could overwrite it.
INT_PTR Answer(HWND window, LRESULT result) {
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

// Allocated in Create, reached through GWLP_USERDATA and freed at WM_DESTROY. It comes from
// calloc, so its members must stay plain data for which zero is a valid start. The text buffer is
// scratch space shared by the status and signal drawing.
struct DunokQozPanelData {
    DeviceContext* dev;
    wchar_t text[260];
    HWND report;
    HWND scan;
};

// Null until Create has stored the pointer and again once WM_DESTROY has cleared it, so messages
// that arrive while the controls are being built find no data.
DunokQozPanelData* DataOf(HWND panel) {
    return reinterpret_cast<DunokQozPanelData*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// The position argument is a row, combined with DUI_PANEL_RIGHT for the right half. The measure
// group starts at row 7 with two rows, which is why its controls sit at 7 and 8. The loop counts 4
// and 5 have to follow the length of the arrays they walk.
void Build(HWND panel, DeviceContext* dev) {
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 5);
    const int adjustable[] = {DUNOKQOZ_P_LAMP, DUNOKQOZ_P_TIME_CONSTANT, DUNOKQOZ_P_ZONE, DUNOKQOZ_P_ZONE + 1};
    for (uint32_t i = 0; i < 4; ++i) DUI_CreatePanelControl(panel, adjustable[i], dev, i);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT, 5);
    const int status[] = {DUNOKQOZ_P_STATUS, DUNOKQOZ_P_ERROR, DUNOKQOZ_P_LIFE_TIME, DUNOKQOZ_P_LAMPS,
                          DUNOKQOZ_P_BAND_WIDTH};
    for (uint32_t i = 0; i < 5; ++i) DUI_CreatePanelControl(panel, status[i], dev, DUI_PANEL_RIGHT | i);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_FULL | 7, 2);
    DUI_CreatePanelControl(panel, DUNOKQOZ_P_SIGNAL, dev, 7);
    DUI_CreatePanelControl(panel, DUNOKQOZ_P_SIGNAL + 1, dev, 8);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Make operation"), 11, 2);
    DUI_CreateOperationBox(panel, dev, 11);
    DUI_CreatePanelGroup(panel, 0, L"Advanced buttons", DUI_PANEL_RIGHT | 11, 2);
    DUI_CreatePanelButton(panel, kScanButton, L"Scan...", 0, 2, DUI_PANEL_RIGHT | DUI_PANEL_EXTRA(1) | 11, 0);
    DUI_CreatePanelButton(panel, kErrorsButton, L"Decode errors", 1, 2, DUI_PANEL_RIGHT | 11, 0);
    DUI_CreatePanelButton(panel, kReportButton, L"Device report", 1, 2, DUI_PANEL_RIGHT | 12, 0);
}

// Writes only when the text differs, so the steady redraw does not repaint a value that has not
// changed.
void SetText(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// Draws both zones for one update message, and both controls take the status that came with it. A
// control missing from the panel is skipped.
void DrawSignals(HWND panel, DunokQozPanelData* data, uint32_t status) {
    for (int k = 0; k < 2; ++k) {
        const ParamRecord* rec = &data->dev->params[DUNOKQOZ_P_SIGNAL + k];
        HWND control = GetDlgItem(panel, DUNOKQOZ_P_SIGNAL + k);
        if (!control) continue;
        DUI_SetControlStatus(control, status);
        double value = DRV_PeekValue(rec);
        // Value and decimals are converted together on local copies, so the shown precision fits
        // the display unit while the record keeps its own value.
        DEV_ScaleToDisplay(rec, &value);
        int decimals = int(DPF_GETDECIMALS(rec->flags));
        DEV_AdjustDecimals(rec, &decimals);
        PLT_swprintf(data->text, 260, L"%.*f", decimals, value);
        SetText(control, data->text);
    }
}

// The read of the rotation's tick, or -1.
int PollIndex(int tick) {
    // The cycle has 21 ticks, of which 7 name a record: status comes every seventh tick, the other
    // four once a cycle. Tick 44, for example, gives 44 % 21 = 2, the lamp.
    switch (tick % 21) {
        case 0: case 7: case 14: return DUNOKQOZ_P_STATUS;
        case 2: return DUNOKQOZ_P_LAMP;
        case 11: return DUNOKQOZ_P_LIFE_TIME;
        case 13: return DUNOKQOZ_P_BAND_WIDTH;
        case 20: return DUNOKQOZ_P_TIME_CONSTANT;
        default: return -1;
    }
}

// Even ticks only redraw what the records already hold; at most one read is then posted, with the
// panel and DUIM_UPDATECONTROL given for its answer. The counter lives in the device, not in the
// panel data.
void Tick(HWND panel, DeviceContext* dev) {
    const int t = dev->panelTicks;
    if (t % 2 == 0) {
        // One message for the first signal is enough, as DrawSignals covers both zones. The zone
        // records below have no special drawing here and reach DUI_PanelProc.
        SendMessageW(panel, DUIM_UPDATECONTROL, DUNOKQOZ_P_SIGNAL,
                     LPARAM(DRV_PeekStatus(&dev->params[DUNOKQOZ_P_SIGNAL])));
        for (int z : {int(DUNOKQOZ_P_ZONE), DUNOKQOZ_P_ZONE + 1})
            SendMessageW(panel, DUIM_UPDATECONTROL, WPARAM(z), LPARAM(DRV_PeekStatus(&dev->params[z])));
    }
    const int index = PollIndex(t);
    if (index >= 0) DEV_PostRead(dev, DUNOKQOZ_Read, index, panel, DUIM_UPDATECONTROL);
    dev->panelTicks = t + 1;
}

// Without a full table nothing is built and no data is attached. Otherwise the controls come
// first, then the panel's own data and its two windows.
void Create(HWND panel, DeviceContext* dev) {
    if (!Ready(dev)) return;
    auto* data = static_cast<DunokQozPanelData*>(std::calloc(1, sizeof(DunokQozPanelData)));
    DEV_SetHandleParam(&dev->params[DUNOKQOZ_P_ONLINE], panel);
    Build(panel, dev);
    if (data) {
        data->dev = dev;
        data->scan = DUNOKQOZ_CreateScanWindow(dev, nullptr);
        data->report = DUNOKQOZ_CreateReportWindow(dev, nullptr);
        // Stored before OCM_ENABLE is sent, because the panel procedure takes the device from this
        // data and would otherwise pass on a null one.
        SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
    }
    SendMessageW(panel, OCM_ENABLE, 0, 0);
}

}  // namespace

int DUNOKQOZ_ShowBitsBox(HWND owner, uint32_t word, const wchar_t* caption, const wchar_t* (*text)(uint32_t)) {
    return QOZ_ShowErrorBits(owner, word, caption, text);
}

// The static slot lets DRV_PageDevice supply the device for messages that do not carry it, so it
// is called for each message before the switch. WM_INITDIALOG leaves the switch with break: the
// shared procedure still gets it, after the controls exist.
INT_PTR DUNOKQOZ_ParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // One settings page is open at a time.
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (Ready(dev)) {
                auto control = [&](int index, uint32_t col, uint32_t row) {
                    DUI_CreateParamControl(page, index, dev, 0, nullptr, col, row);
                };
                // The box takes the same column and row numbers as its controls: column 0 from row
                // 0 over four rows encloses rows 0 to 3. The scan box starts at row 6 for the same
                // reason.
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Basic parameters"), 0, 0, 1, 4, 4000);
                control(DUNOKQOZ_P_BAND_WIDTH, 0, 0);
                control(DUNOKQOZ_P_TIME_CONSTANT, 0, 1);
                control(DUNOKQOZ_P_AUTOZERO_AT_INJECTION, 0, 2);
                control(DUNOKQOZ_P_LAMP_AT_POWER_ON, 0, 3);
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Scan parameters"), 0, 6, 1, 2, 4006);
                control(DUNOKQOZ_P_SHOW_TEXT, 0, 6);
                control(DUNOKQOZ_P_SHOW_GRIDS, 0, 7);
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Optional parameters"), 1, 0, 1, 4, 4025);
                control(DUNOKQOZ_P_ZONE, 1, 0);
                control(DUNOKQOZ_P_ZONE + 1, 1, 1);
            }
            break;
        case kShowSettings:
            if (DRV_HasParams(dev)) DUI_ShowSettings(page, dev);
            break;
        case WM_CLOSE: return Answer(page, 1);
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// The start-up and stop lamp states sit where the QOZ detector keeps them.
INT_PTR DUNOKQOZ_StartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return QOZ_StartStopPageProc(page, message, wParam, lParam);
}

INT_PTR DUNOKQOZ_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // Fetched before the switch, so during WM_INITDIALOG it is still null and the device has to
    // come from lParam.
    DunokQozPanelData* data = DataOf(panel);
    DeviceContext* dev = data ? data->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG:
            dev = reinterpret_cast<DeviceContext*>(lParam);
            Create(panel, dev);
            break;
        case WM_COMMAND:
        case OCM_RUNSTARTED:
            // TRUE means the button or run start was dealt with; anything else goes on to the
            // shared panel procedure.
            if (data && QOZ_PanelButtonsAndRun(panel, message, wParam, lParam, dev, data->scan, data->report,
                                               DUNOKQOZ_Read, DUNOKQOZ_Action))
                return TRUE;
            break;
        case WM_TIMER:
            if (Ready(dev)) Tick(panel, dev);
            return Answer(panel, 1);
        case OCM_ENABLE:
            DUI_PanelProc(panel, message, wParam, lParam, dev);
            return Answer(panel, 1);
        case DUIM_UPDATECONTROL:
            // Only status and the first signal are drawn here. Updates of other records fall
            // through to DUI_PanelProc.
            if (!Ready(dev) || !data) break;
            if (wParam == DUNOKQOZ_P_STATUS) {
                QOZ_PanelDrawStatus(panel, dev, uint32_t(lParam), data->text);
                return Answer(panel, 1);
            }
            if (wParam == DUNOKQOZ_P_SIGNAL) {
                DrawSignals(panel, data, uint32_t(lParam));
                return Answer(panel, 1);
            }
            break;
        case WM_CLOSE: return Answer(panel, 1);
        case WM_DESTROY:
            // Clears the handle that Create stored, so the record does not go on naming a
            // destroyed window.
            if (Ready(dev)) DEV_SetHandleParam(&dev->params[DUNOKQOZ_P_ONLINE], nullptr);
            if (data) {
                // The handles are read before the data is freed, and the user data is zeroed
                // first, so a later message to this window finds null instead of a stale pointer.
                // The local dev stays usable for the call below.
                if (data->report) DestroyWindow(data->report);
                if (data->scan) DestroyWindow(data->scan);
                SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
                std::free(data);
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
