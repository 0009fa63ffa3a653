// The QOZ detector's two settings pages. The writable-parameters page keeps
// its controls in step with the model chosen in its own list, before the
// choice reaches the record: wavelengths and offsets of absent channels are
// disabled and the limits follow the model's range.
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/qoz.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Builds the two settings pages from the device's parameter records and keeps dependent controls
// consistent with each other. Both procedures take their device from a page slot, create the
// controls at WM_INITDIALOG and pass what they don't answer to DUI_SettingsPageProc. On the
// parameter page a changed model or function becomes a private message, whose handler reads the
// list's current selection and adjusts the other controls. Control ids are parameter indexes, so
// one number finds both the control and its record.
constexpr UINT kModelChanged = WM_USER + 80;
constexpr UINT kFunctionChanged = WM_USER + 81;
constexpr UINT kSetupLevel = WM_USER + 5;
constexpr UINT kShowSettings = WM_USER + 9;
constexpr int kRatioFunction = 6;  // "A/B": the only function with a threshold

// A dialog procedure can't return such a result directly: the value goes into DWLP_MSGRESULT, and
// TRUE makes the dialog manager hand it to the sender.
INT_PTR Answer(HWND page, LRESULT result) {
    SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
    return TRUE;
}

void Enable(HWND page, int id, bool on) {
    if (HWND c = GetDlgItem(page, id)) EnableWindow(c, on ? TRUE : FALSE);
}

// Zero-based position in the list; -1 (CB_ERR) while nothing is selected.
int Selection(HWND page, int id) { return int(SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0)); }

void BuildParamPage(HWND page, DeviceContext* dev) {
    auto group = [&](const wchar_t* title, int col, int row, int cols, int rows, int id) {
        DUI_CreateGroupBox(page, TR_TranslateDevText(title), col, row, cols, rows, id);
    };
    auto control = [&](int index, uint32_t col, uint32_t row) { DUI_CreateParamControl(page, index, dev, 0, nullptr, col, row); };
    group(L"Model parameters", 0, 0, 2, 1, 4000);
    control(QOZ_P_MODEL, 0, 0);
    // Rows count down the whole page. This group covers rows 3 to 8: the wavelengths fill 3 to 6
    // on the left, six other parameters 3 to 8 on the right. The two groups at row 11 take one
    // column each.
    group(L"Basic parameters", 0, 3, 2, 6, 4003);
    for (int k = 0; k < 4; ++k) control(QOZ_P_WAVELENGTH + k, 0, uint32_t(3 + k));
    control(QOZ_P_BAND_WIDTH, 1, 3);
    control(QOZ_P_TIME_CONSTANT, 1, 4);
    control(QOZ_P_D_FUNCTION, 1, 5);
    control(QOZ_P_D_THRESHOLD, 1, 6);
    control(QOZ_P_AUTOZERO_AT_INJECTION, 1, 7);
    control(QOZ_P_LAMP_AT_POWER_ON, 1, 8);
    group(L"Scan parameters", 0, 11, 1, 6, 4011);
    control(QOZ_P_SCAN_RANGE, 0, 11);
    control(QOZ_P_SHOW_TEXT, 0, 12);
    control(QOZ_P_SHOW_GRIDS, 0, 13);
    group(L"Optional parameters", 1, 11, 1, 6, 4036);
    control(QOZ_P_ANALOG_RATIO, 1, 11);
    for (int k = 0; k < 4; ++k) control(QOZ_P_ANALOG_OFFSET + k, 1, uint32_t(12 + k));
    control(QOZ_P_BRIGHTNESS, 1, 16);
}

// The controls of the model in the page's list (not yet in the record).
void FollowModel(HWND page, DeviceContext* dev) {
    int model = Selection(page, QOZ_P_MODEL);
    // An empty selection (-1) ends as model 0, so the unsigned conversion below never sees a
    // negative number.
    if (model > 17 || model < 0) model = 0;
    // Selections past the sixteen models count as a one-channel 400 nm model.
    const uint32_t m = uint32_t(model);
    const int upper = QOZ_ModelUpperNm(m);
    const int settable = QOZ_ModelWavelengths(m);
    const int channels = QOZ_ModelChannels(m);
    const bool fixed = QOZ_ModelFixed(m);
    for (int k = 0; k < 4; ++k) {
        const int id = QOZ_P_WAVELENGTH + k;
        ParamValue lo{}, hi{};
        lo.d = QOZ_LOWER_NM;
        hi.d = upper;
        DUI_SetupNumberEditEx(GetDlgItem(page, id), &dev->params[id], &lo, &hi, nullptr);
        // Wavelength edits follow the number of settable wavelengths, offsets the number of
        // channels. With one settable wavelength and two channels, only the first wavelength but
        // two offsets are enabled.
        Enable(page, id, k < settable);
        Enable(page, QOZ_P_ANALOG_OFFSET + k, k < channels);
    }
    // Each end of the range may lie anywhere between the lower limit and the model's upper one, so
    // both halves of a pair hold the same number.
    const uint32_t minPair = DPK_RANGE_MAKE(QOZ_LOWER_NM, QOZ_LOWER_NM);
    const uint32_t maxPair = DPK_RANGE_MAKE(upper, upper);
    DUI_SetRangeLimits(page, dev, QOZ_P_SCAN_RANGE, &minPair, &maxPair);
    // The scan range is one parameter with two edits; the second has its id raised by
    // DUI_SECOND_ID and must be switched as well.
    for (int id : {int(QOZ_P_SCAN_RANGE), QOZ_P_SCAN_RANGE + DUI_SECOND_ID, int(QOZ_P_SHOW_TEXT), int(QOZ_P_SHOW_GRIDS)})
        Enable(page, id, !fixed);
}

}  // namespace

INT_PTR QOZ_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // One settings page is open at a time.
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (DRV_HasParams(dev) && dev->paramCount >= QOZ_PARAM_COUNT) {
                BuildParamPage(page, dev);
                // Sent only once the controls exist, because both handlers read a list's
                // selection.
                SendMessageW(page, kModelChanged, 0, 0);
                SendMessageW(page, kFunctionChanged, 0, 0);
            }
            break;
        case WM_COMMAND:
            if (HIWORD(wParam) == CBN_SELCHANGE) {
                if (LOWORD(wParam) == QOZ_P_MODEL) SendMessageW(page, kModelChanged, 0, 0);
                if (LOWORD(wParam) == QOZ_P_D_FUNCTION) SendMessageW(page, kFunctionChanged, 0, 0);
            }
            break;
        case kSetupLevel:
            Enable(page, QOZ_P_MODEL, wParam != 0);
            return Answer(page, 1);
        case kShowSettings:
            // The two lists come first: the handlers below read their selections, and a selection
            // set by program raises no CBN_SELCHANGE. DUI_ShowSettings then runs with the limits
            // of the shown model already in place.
            DUI_ShowParamValue(page, QOZ_P_MODEL, dev);
            DUI_ShowParamValue(page, QOZ_P_D_FUNCTION, dev);
            SendMessageW(page, kModelChanged, 0, 0);
            SendMessageW(page, kFunctionChanged, 0, 0);
            DUI_ShowSettings(page, dev);
            return Answer(page, 1);
        case kModelChanged:
            if (DRV_HasParams(dev)) FollowModel(page, dev);
            return TRUE;
        case kFunctionChanged:
            // No selection (-1) differs from the ratio function too and disables the threshold.
            Enable(page, QOZ_P_D_THRESHOLD, Selection(page, QOZ_P_D_FUNCTION) == kRatioFunction);
            return TRUE;
        case WM_CLOSE: return Answer(page, 1);
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// Needs no handlers of its own after creation: the two lamp controls don't depend on each other,
// so each message goes on to the shared procedure.
INT_PTR QOZ_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev) && dev->paramCount >= QOZ_PARAM_COUNT) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Start-up parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, QOZ_P_INITIAL_LAMP, dev, 0, nullptr, 0, 0);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Stop parameters"), 1, 0, 1, 1, 4025);
            DUI_CreateParamControl(page, QOZ_P_FINAL_LAMP, dev, 0, nullptr, 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}
