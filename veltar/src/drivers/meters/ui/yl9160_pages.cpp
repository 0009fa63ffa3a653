// The YL9160 detector's pages and on-line panel. Its communication page
// replaces the generic one: the detector is reached only by address and a
// fixed port, so the page offers the address and a test of it.
#include <cstdint>
#include <cwchar>

#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/yl9160.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"

namespace {

// BuildCommPage gives the controls these ids, and the store and test code finds the fields again
// by them. ID_SEARCH and ID_PING are used only to create their buttons, which stay greyed.
enum CommId { ID_IP = 3, ID_PORT = 5, ID_TEST = 10, ID_SEARCH = 11, ID_PING = 12 };
constexpr int kChannels = 8;
// The value 4000 can serve several groups because a control id needs to be unique only within its
// own window, and these groups stand on different pages or on the panel.
constexpr int kWritableGroup = 4000, kStartGroup = 4000, kStopGroup = 4025;
constexpr int kAdjustGroup = 4000, kStatusGroup = 4001, kMeasureGroup = 4002;

// Each settings page has its own slot, which DRV_PageDevice is given with every message. The panel
// has none; it keeps its device in the window's user data.
DRV_PageSlot g_commPage;
DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// The tests run in this order so that neither a null array nor an entry past its end is read. With
// signalCount 3, channels 3 to 7 are simply not enabled.
bool Enabled(const DeviceContext* dev, int channel) {
    return dev->signals && channel < dev->signalCount && !dev->signals[channel].disabled;
}

void BuildCommPage(HWND page, DeviceContext* dev) {
    UTL_CreateChildControl(page, 0, L"Button", TR_TranslateDevText(L"Writable parameters"), BS_GROUPBOX, 8, 10, 272,
                           77, 4000);
    UTL_CreateChildControl(page, 0, L"Static", L"IP", SS_LEFT, 20, 35, 60, 20, 1003);
    UTL_CreateChildControl(page, WS_EX_CLIENTEDGE, L"Edit", dev->link.host, ES_AUTOHSCROLL | WS_TABSTOP, 90, 33,
                           170, 20, ID_IP);
    UTL_CreateChildControl(page, 0, L"Static", TR_TranslateDevText(L"Port"), SS_LEFT, 20, 59, 60, 20, 1005);
    HWND port = UTL_CreateChildControl(page, WS_EX_CLIENTEDGE, L"Edit", L"", ES_AUTOHSCROLL | WS_TABSTOP, 90, 57,
                                       80, 20, ID_PORT);
    // The bounds are those of a 16-bit port number, so the cast to uint16_t when the field is
    // stored loses nothing.
    UTL_SetValidation(port, (1u << 16) | (1u << 24) | (1u << 25), 0u, 65535u);
    UTL_SetValidatedValue(port, dev->link.port, 0);
    // The port is shown but can't be edited. StoreCommPage still reads it back from the field.
    EnableWindow(port, FALSE);
    const struct {
        int id, y;
        const wchar_t* text;
        bool enabled;
    } buttons[] = {{ID_TEST, 33, L"Test", true}, {ID_SEARCH, 77, L"Search", false}, {ID_PING, 99, L"Ping", false}};
    for (const auto& b : buttons) {
        HWND button = UTL_CreateChildControl(page, 0, L"Button", TR_TranslateDevText(b.text),
                                             BS_PUSHBUTTON | WS_TABSTOP, 325, b.y, 65, 20, b.id);
        EnableWindow(button, b.enabled ? TRUE : FALSE);
    }
    // The positions above are unscaled, and the scaling works on the children that exist by now,
    // so a new control has to be created before this call.
    UTL_ScaleChildrenToDpi(page);
}

void StoreCommPage(HWND page, DeviceContext* dev) {
    wchar_t host[65] = L"";
    GetDlgItemTextW(page, ID_IP, host, 65);
    // GetDlgItemTextW cuts the address to 64 characters and a terminator. wcsncpy adds no
    // terminator when all 64 are used, so the next line sets it; host therefore needs 65 elements.
    std::wcsncpy(dev->link.host, host, 64);
    dev->link.host[64] = 0;
    uint32_t port = 0;
    // Only a port that passes validation, reported as 0, replaces the one in the link; otherwise
    // the old one stays.
    if (UTL_GetValidatedValue(GetDlgItem(page, ID_PORT), &port) == 0) dev->link.port = static_cast<uint16_t>(port);
}

// State 0 reads "Stopped" and 2 "Warming"; 1 and whatever else arrives read "Running".
const wchar_t* LampText(uint32_t state) {
    return TR_TranslateDevText(state == 0 ? L"Stopped" : state == 2 ? L"Warming" : L"Running");
}

void SetText(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

void BuildPanel(HWND panel, DeviceContext* dev) {
    int n = 0;
    // The enabled channels are counted first because the group's height is needed before its
    // controls. Rows 0 to 4 hold the settings, row 5 stays empty and the wavelengths start at row
    // 6. With three channels enabled the group has 9 rows, the wavelengths take 6 to 8 and the
    // operation box goes to row 10.
    for (int ch = 0; ch < kChannels; ++ch) n += Enabled(dev, ch) ? 1 : 0;
    DUI_CreatePanelGroup(panel, kAdjustGroup, TR_TranslateDevText(L"Adjustable parameters"), 0, n + 6);
    const int adjustable[] = {YL9160_DEUTERIUM, YL9160_TUNGSTEN, YL9160_FREQUENCY, YL9160_RESPONSE, YL9160_HALF_WIDTH};
    for (uint32_t row = 0; row < 5; ++row) DUI_CreatePanelControl(panel, adjustable[row], dev, row);
    uint32_t row = 6;
    // The row advances only for an enabled channel, so disabled ones leave no gap: with channels 0
    // and 2 enabled, their wavelengths stand in rows 6 and 7.
    for (int ch = 0; ch < kChannels; ++ch)
        if (Enabled(dev, ch)) DUI_CreatePanelControl(panel, YL9160_WAVELENGTH + ch, dev, row++);
    DUI_CreateOperationBox(panel, dev, row + 1);
    DUI_CreatePanelGroup(panel, kStatusGroup, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT | 0, 4);
    const int status[] = {YL9160_STATUS, YL9160_PACKETS, YL9160_DEUTERIUM_TIME, YL9160_TUNGSTEN_TIME};
    for (uint32_t r = 0; r < 4; ++r) DUI_CreatePanelControl(panel, status[r], dev, DUI_PANEL_RIGHT | r);
    // With no channel enabled there is nothing to measure and the group is left out.
    if (n) DUI_CreatePanelGroup(panel, kMeasureGroup, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_RIGHT | 6, n);
    // Starting at row 6 again, with the same channel test, puts each absorbance level with the
    // wavelength of its channel in the left column.
    row = 6;
    for (int ch = 0; ch < kChannels; ++ch)
        if (Enabled(dev, ch)) DUI_CreatePanelControl(panel, YL9160_ABSORBANCE + ch, dev, DUI_PANEL_RIGHT | row++);
}

}  // namespace

// Unlike the other two pages, this one answers all its messages itself and hands none to
// DUI_SettingsPageProc, since its controls edit dev->link and not parameter records.
INT_PTR YL9160_CommPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_commPage, page, message, lParam);
    switch (message) {
    case WM_INITDIALOG: {
        if (dev) BuildCommPage(page, dev);
        return 1;
    }
    case DUIM_READSETTINGS:
        if (dev) StoreCommPage(page, dev);
        return 1;
    case WM_COMMAND:
        if (LOWORD(wParam) == ID_TEST && HIWORD(wParam) == BN_CLICKED && dev) {
            wchar_t host[65] = L"";
            // The test uses the address as it stands in the field, not the one in dev->link, so an
            // address can be tried before DUIM_READSETTINGS stores it.
            GetDlgItemTextW(page, ID_IP, host, 65);
            uint32_t port = 0;
            UTL_GetValidatedValue(GetDlgItem(page, ID_PORT), &port);
            const int found = YL9160_TestConnection(dev, host, static_cast<uint16_t>(port));
            DEV_ShowIdentifyResult(page, dev, found);
            return 1;
        }
        return 0;
    case WM_DESTROY:
        // A window gets WM_DESTROY before its children are destroyed, so the port field can still
        // be found here.
        UTL_RemoveValidation(GetDlgItem(page, ID_PORT));
        return 0;
    default:
        return 0;
    }
}

INT_PTR YL9160_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 2, 8, kWritableGroup);
            const int left[] = {YL9160_FREQUENCY, YL9160_RESPONSE, YL9160_HALF_WIDTH, YL9160_FILTER_TYPE};
            for (uint32_t r = 0; r < 4; ++r) DUI_CreateParamControl(page, left[r], dev, 0, nullptr, 0, r);
            // All eight wavelengths are offered, whether or not their channels are enabled, while
            // the panel shows only the enabled ones. They fill the second column beside the four
            // settings in the first.
            for (uint32_t ch = 0; ch < kChannels; ++ch)
                DUI_CreateParamControl(page, YL9160_WAVELENGTH + static_cast<int>(ch), dev, 0, nullptr, 1, ch);
        }
        return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// Two groups stand side by side, start-up in column 0 and stop in column 1. The D and T settings
// take rows 0 and 1 in both, so matching entries face each other.
INT_PTR YL9160_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Start-up parameters"), 0, 0, 1, 2, kStartGroup);
            DUI_CreateParamControl(page, YL9160_SET_D_ON, dev, 0, nullptr, 0, 0);
            DUI_CreateParamControl(page, YL9160_SET_T_ON, dev, 0, nullptr, 0, 1);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Stop parameters"), 1, 0, 1, 2, kStopGroup);
            DUI_CreateParamControl(page, YL9160_SET_D_OFF, dev, 0, nullptr, 1, 0);
            DUI_CreateParamControl(page, YL9160_SET_T_OFF, dev, 0, nullptr, 1, 1);
        }
        return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR YL9160_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    switch (message) {
    case WM_INITDIALOG:
        // The user data read above is not set yet at this point, so the device comes from lParam
        // and is stored for the messages that follow.
        dev = reinterpret_cast<DeviceContext*>(lParam);
        SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
        if (DRV_HasParams(dev)) BuildPanel(panel, dev);
        break;
    case WM_TIMER: {
        if (!DRV_HasParams(dev)) break;
        const int32_t t = dev->panelTicks++;
        // Only ticks 0, 5, 10 and so on go further; the others are finished here.
        if (t % 5 != 0) return 1;
        // The detector answers "Read all" with its state, lamps and settings;
        // the reader thread stores them, the panel only shows them.
        DEV_PostAction(dev, dev->ops.OpAction, YL9160_ACT_READ_ALL, nullptr, 0);
        // The request was posted before this test, so a hidden panel still keeps the stored values
        // fresh and only the drawing is skipped.
        if (!IsWindowVisible(panel)) break;
        // The messages go to this same procedure, into the case below. The answer to the request
        // just posted may still be under way, so they show what is stored at this moment.
        for (int index : {0, 1, 2, 3, 5, 6, 25, 17, 18, 19, 20})
            SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index), DRV_PeekStatus(&dev->params[index]));
        return 1;
    }
    case DUIM_UPDATECONTROL: {
        if (!DRV_HasParams(dev)) break;
        const int index = static_cast<int>(wParam);
        // The lamps are shown as words, so they bypass DUI_UpdatePanelControl: the status goes to
        // the control and LampText supplies the text.
        if (index == YL9160_DEUTERIUM || index == YL9160_TUNGSTEN) {
            if (HWND control = GetDlgItem(panel, index)) {
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                SetText(control, LampText(DRV_PeekWord(&dev->params[index])));
            }
            return 1;
        }
        if (index == YL9160_STATUS) {
            if (HWND control = GetDlgItem(panel, index)) {
                const uint32_t state = DRV_PeekWord(&dev->params[index]);
                wchar_t text[32];
                // Three states have names, and 0 is "Ready"; the rest are shown by number, so
                // state 5 appears as "ERR5".
                if (state == 17) PLT_swprintf(text, 32, L"%s", TR_TranslateDevText(L"Initialize"));
                else if (state == 18) PLT_swprintf(text, 32, L"%s", TR_TranslateDevText(L"Running"));
                else if (state == 0) PLT_swprintf(text, 32, L"%s", TR_TranslateDevText(L"Ready"));
                else PLT_swprintf(text, 32, L"ERR%u", state);
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                SetText(control, text);
            }
            return 1;
        }
        // One message for the first wavelength refreshes those of all enabled channels, each with
        // the status of its own record and not the one in lParam.
        if (index == YL9160_WAVELENGTH) {
            for (int ch = 0; ch < kChannels; ++ch)
                if (Enabled(dev, ch))
                    DUI_UpdatePanelControl(panel, YL9160_WAVELENGTH + ch, dev,
                                           DRV_PeekStatus(&dev->params[YL9160_WAVELENGTH + ch]));
            return 1;
        }
        break;
    }
    default:
        break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
