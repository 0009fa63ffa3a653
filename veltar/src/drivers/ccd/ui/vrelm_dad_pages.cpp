// The VRELM DAD settings pages: the writable parameters on the framework's
// grid, with the limits and the channels that depend on the chosen model,
// and the start-up and stop page.
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/vrelm_dad.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Builds two settings pages whose control ids are the parameter indexes themselves, so one
// constant finds both the control and its stored value. Controls that depend on others are
// adjusted from what the page currently shows, not from the stored parameters, so these steps must
// run after the controls are created or filled. On the parameter page they are started by private
// messages the page sends to itself, on the start and stop page mostly by direct calls. Messages
// that a page does not finish go on to DUI_SettingsPageProc.
constexpr UINT kModelLimits = WM_USER + 80;
constexpr UINT kThreshold = WM_USER + 81;
constexpr uint32_t kWide = 2u << 24;  // a control two grid columns wide
constexpr LRESULT kRatioEntry = 6;    // "A/B" of the D-function list

// Also accepts a null device, which the page procedures rely on before they build or show
// anything.
bool HasTable(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= VRELMDAD_PARAM_COUNT; }

const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

// Reads the model from the list, so the limits follow a new choice at once, before it is stored.
void ApplyModelLimits(HWND page, DeviceContext* dev) {
    const LRESULT m = SendMessageW(GetDlgItem(page, VRELMDAD_P_MODEL), CB_GETCURSEL, 0, 0);
    // These values apply when no model is selected, as CB_GETCURSEL then gives -1, or when the
    // position is above 8. The range test keeps such positions away from VRELMDAD_ModelOf.
    int channels = 4, upper = 850;
    if (m >= 0 && m <= 8) {
        const VrelmDadModel& model = VRELMDAD_ModelOf(uint32_t(m));
        channels = model.channels;
        upper = model.upperNm;
    }
    ParamValue lo{}, hi{};
    lo.d = VRELMDAD_LOWER_NM;
    hi.d = upper;
    for (int k = 0; k < 4; ++k) {
        HWND edit = GetDlgItem(page, VRELMDAD_P_WAVELENGTH + k);
        DUI_SetupNumberEditEx(edit, &dev->params[VRELMDAD_P_WAVELENGTH + k], &lo, &hi, nullptr);
        // Channels the model lacks are disabled but stay visible: with two channels, k = 0 and 1
        // are enabled, 2 and 3 are not. The analog offset of a channel follows its wavelength.
        EnableWindow(edit, k < channels);
        EnableWindow(GetDlgItem(page, VRELMDAD_P_AO_OFFSET + k), k < channels);
    }
    // A scan range holds two wavelengths in one value. Using the same number twice gives both ends
    // the same lower limit, and likewise the same upper limit.
    const uint32_t minPair = DPK_RANGE_MAKE(VRELMDAD_LOWER_NM, VRELMDAD_LOWER_NM);
    const uint32_t maxPair = DPK_RANGE_MAKE(upper, upper);
    DUI_SetRangeLimits(page, dev, VRELMDAD_P_SCAN_RANGE, &minPair, &maxPair);
}

// The threshold can be edited just while the ratio entry is selected; with no selection it is
// disabled too.
void ApplyThreshold(HWND page) {
    const LRESULT fn = SendMessageW(GetDlgItem(page, VRELMDAD_P_D_FUNCTION), CB_GETCURSEL, 0, 0);
    EnableWindow(GetDlgItem(page, VRELMDAD_P_D_THRESHOLD), fn == kRatioEntry);
}

// Places each control by grid column and row. The loops add k to the first wavelength and offset
// index, so each of these groups must stay four consecutive parameters.
void BuildParameters(HWND page, DeviceContext* dev) {
    DUI_CreateGroupBox(page, Tr(L"Model parameters"), 0, 0, 2, 1, 4000);
    // The column argument carries the width in its upper bits: kWide | 0 means column 0, two
    // columns wide.
    DUI_CreateParamControl(page, VRELMDAD_P_MODEL, dev, 0, nullptr, kWide | 0, 0);
    DUI_CreateGroupBox(page, Tr(L"Basic parameters"), 0, 3, 2, 6, 4003);
    for (int k = 0; k < 4; ++k) DUI_CreateParamControl(page, VRELMDAD_P_WAVELENGTH + k, dev, 0, nullptr, 0, uint32_t(3 + k));
    DUI_CreateParamControl(page, VRELMDAD_P_HALF_WIDTH, dev, 0, nullptr, 1, 3);
    DUI_CreateParamControl(page, VRELMDAD_P_TIME_CONSTANT, dev, 0, nullptr, 1, 4);
    const int basic[] = {VRELMDAD_P_D_FUNCTION, VRELMDAD_P_D_THRESHOLD, VRELMDAD_P_AUTOZERO_INJECTION,
                         VRELMDAD_P_LAMP_POWER_ON};
    // Rows 5 to 8 of the right column, directly below half width and time constant in rows 3 and
    // 4.
    for (int i = 0; i < 4; ++i) DUI_CreateParamControl(page, basic[i], dev, 0, nullptr, 1, uint32_t(5 + i));
    DUI_CreateGroupBox(page, Tr(L"Scan parameters"), 0, 11, 1, 6, 4011);
    const int scan[] = {VRELMDAD_P_SCAN_RANGE, VRELMDAD_P_SHOW_TEXT, VRELMDAD_P_SHOW_GRIDS};
    for (int i = 0; i < 3; ++i) DUI_CreateParamControl(page, scan[i], dev, 0, nullptr, 0, uint32_t(11 + i));
    DUI_CreateGroupBox(page, Tr(L"Optional parameters"), 1, 11, 1, 6, 4036);
    DUI_CreateParamControl(page, VRELMDAD_P_AO_RATIO, dev, 0, nullptr, 1, 11);
    // The four offsets take rows 12 to 15, between the ratio in row 11 and the brightness in row
    // 16.
    for (int k = 0; k < 4; ++k) DUI_CreateParamControl(page, VRELMDAD_P_AO_OFFSET + k, dev, 0, nullptr, 1, uint32_t(12 + k));
    DUI_CreateParamControl(page, VRELMDAD_P_BRIGHTNESS, dev, 0, nullptr, 1, 16);
}

// Lamp, autozero and delay form a chain. With the lamp unticked both others are disabled even if
// autozero is still ticked; with the lamp ticked, the delay also needs autozero.
void ApplyStartUp(HWND page) {
    const bool lamp = IsDlgButtonChecked(page, VRELMDAD_P_I_LAMP) == BST_CHECKED;
    const bool autozero = IsDlgButtonChecked(page, VRELMDAD_P_I_AZERO) == BST_CHECKED;
    EnableWindow(GetDlgItem(page, VRELMDAD_P_I_AZERO), lamp);
    EnableWindow(GetDlgItem(page, VRELMDAD_P_I_AZDELAY), lamp && autozero);
}

}  // namespace

INT_PTR VRELMDAD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // The setup dialog shows one device at a time.
    static DRV_PageSlot s_slot;
    // Fetched before the switch because each path, including the final call, uses it. It may lack
    // a parameter table, hence the checks in the cases.
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (HasTable(dev)) {
                BuildParameters(page, dev);
                // SendMessageW returns after the limits are applied, so they are in place before
                // the shared procedure handles WM_INITDIALOG.
                SendMessageW(page, kModelLimits, 0, 0);
            }
            break;
        case kModelLimits:
            if (HasTable(dev)) ApplyModelLimits(page, dev);
            return TRUE;
        case kThreshold: ApplyThreshold(page); return TRUE;
        case WM_COMMAND:
            // The dependent controls are updated first, then the break lets the shared procedure
            // see the same selection change.
            if (HIWORD(wParam) == CBN_SELCHANGE && LOWORD(wParam) == VRELMDAD_P_MODEL)
                SendMessageW(page, kModelLimits, 0, 0);
            else if (HIWORD(wParam) == CBN_SELCHANGE && LOWORD(wParam) == VRELMDAD_P_D_FUNCTION)
                SendMessageW(page, kThreshold, 0, 0);
            break;
        // Level 0 locks the model list; a nonzero level opens it.
        case DUIM_SETUPLEVEL: EnableWindow(GetDlgItem(page, VRELMDAD_P_MODEL), wParam != 0); return TRUE;
        case DUIM_SHOWSETTINGS:
            if (!HasTable(dev)) break;
            // The order matters: the limits and the threshold state are read from these two lists,
            // so both must show the stored values first. DUI_ShowSettings then fills the page with
            // the limits already set.
            DUI_ShowParamValue(page, VRELMDAD_P_MODEL, dev);
            DUI_ShowParamValue(page, VRELMDAD_P_D_FUNCTION, dev);
            SendMessageW(page, kModelLimits, 0, 0);
            SendMessageW(page, kThreshold, 0, 0);
            DUI_ShowSettings(page, dev);
            return TRUE;
        // Ends here, so the shared procedure does not receive the close message.
        case WM_CLOSE: return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR VRELMDAD_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // A slot of its own, so this page and the parameter page do not overwrite each other's device.
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (HasTable(dev)) {
                DUI_CreateGroupBox(page, Tr(L"Start-up parameters"), 0, 0, 1, 3, 4000);
                DUI_CreateParamControl(page, VRELMDAD_P_I_LAMP, dev, 0, Tr(L"Set lamp on"), 0, 0);
                DUI_CreateParamControl(page, VRELMDAD_P_I_AZERO, dev, 0, Tr(L"Delayed autozero"), 0, 1);
                DUI_CreateParamControl(page, VRELMDAD_P_I_AZDELAY, dev, 0, Tr(L"Delay [s]"), 0, 2);
                DUI_CreateGroupBox(page, Tr(L"Stop parameters"), 1, 0, 1, 3, 4025);
                DUI_CreateParamControl(page, VRELMDAD_P_D_LAMP, dev, 0, Tr(L"Set lamp off"), 1, 0);
                ApplyStartUp(page);
            }
            break;
        // On this page the message refreshes the start-up chain; no model is involved.
        case kModelLimits: ApplyStartUp(page); return TRUE;
        case WM_COMMAND:
            // Any notification from the two boxes recomputes the chain, which is harmless to
            // repeat. Returning TRUE ends the handling here, unlike the selection changes on the
            // parameter page.
            if (LOWORD(wParam) == VRELMDAD_P_I_LAMP || LOWORD(wParam) == VRELMDAD_P_I_AZERO) {
                ApplyStartUp(page);
                return TRUE;
            }
            break;
        case DUIM_SHOWSETTINGS:
            if (!HasTable(dev)) break;
            DUI_ShowSettings(page, dev);
            // Must follow DUI_ShowSettings, because it reads the check boxes that call has just
            // set.
            ApplyStartUp(page);
            return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}
