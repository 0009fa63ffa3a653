// The LUMA20's "Parameters" page: the model with the identified unit's LED
// wavelengths beside it, the measuring, I/O, display and graph settings,
// the I/O line's output and threshold enabled only for the functions that
// use them, and the button that rewrites the user's own text in the unit
// while the device is not in use (it opens the link itself).
#include "drivers/hash/luma20.h"

#if VELTAR_DRIVER_PAGES

#include <cwchar>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_messages.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/hash/stream_link.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"

namespace {

// These two messages are sent by WM_INITDIALOG once the controls exist and are answered by the
// same page procedure.
constexpr UINT kWavelengths = WM_USER + 80;
constexpr UINT kEnabledStates = WM_USER + 81;
constexpr int kWavelengthText = 5120;
constexpr int kSpecGroup = 0x8000;  // the user's text dialog's group box
constexpr LRESULT kLastUio = 11;

// Every open LUMA20 page shares it.
DRV_PageSlot g_page;

const wchar_t* Tr(const wchar_t* english) { return TR_TranslateDevText(english); }

// A control that isn't on the page is skipped, so callers needn't check what was built.
void Enable(HWND page, int id, bool on) {
    if (HWND c = GetDlgItem(page, id)) EnableWindow(c, on ? TRUE : FALSE);
}

// "(254 nm)" or "(254 nm, 280 nm)" once the unit has been identified.
void ShowWavelengths(HWND page, DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount < LUMA20_PARAM_COUNT) return;
    const wchar_t* serial = DEV_GetSerial(dev);
    // An empty serial number counts as not identified, and the label keeps what it shows.
    if (!serial || !serial[0]) return;
    wchar_t text[64];
    // n is the length so far and each later part gets only the space left. With 254 and 280, "(254
    // nm" makes n 7, ", 280 nm" is written with 57 characters of room and makes it 15, and the
    // bracket closes the text.
    int n = PLT_swprintf(text, 64, L"(%.0lf nm", dev->params[LUMA20_WL_A].val.d);
    // The first model in the list, index 0, shows one wavelength and the later ones two. No
    // selection gives -1 and so also shows one.
    if (SendDlgItemMessageW(page, LUMA20_MODEL, CB_GETCURSEL, 0, 0) > 0)
        n += PLT_swprintf(text + n, 64 - static_cast<size_t>(n), L", %.0lf nm", dev->params[LUMA20_WL_B].val.d);
    PLT_swprintf(text + n, 64 - static_cast<size_t>(n), L")");
    SetDlgItemTextW(page, kWavelengthText, text);
}

// The output level only for the remote output, the threshold only for the
// outputs that compare a channel with it.
void EnabledStates(HWND page) {
    // Reads the combo box and not the record, so the two controls follow a choice that hasn't been
    // stored yet.
    LRESULT c = SendDlgItemMessageW(page, LUMA20_UIO_CONFIG, CB_GETCURSEL, 0, 0);
    // No selection (-1) or an index past the list is treated as 11, which enables neither control.
    // Selection 6 enables the output level, 9 and 10 the threshold.
    if (c < 0 || c > kLastUio) c = kLastUio;
    Enable(page, LUMA20_DIGITAL_OUT, c == 6);
    Enable(page, LUMA20_THRESHOLD, c == 9 || c == 10);
}

// The caller must have checked the record count, since records are indexed here without a test.
void Build(HWND page, DeviceContext* dev) {
    DUI_CreateGroupBox(page, Tr(L"Model parameters"), 0, 0, 2, 1, 4000);
    DUI_CreateParamControl(page, LUMA20_MODEL, dev, 0, nullptr, 0, 0);
    // Created empty beside the model; ShowWavelengths fills it through its control id.
    HWND text = UTL_CreateChildControl(page, 0, L"STATIC", L"", SS_LEFT, 272, 38, 122, 20, kWavelengthText);
    if (text) SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    struct Group {
        const wchar_t* title;
        int column, row, rows;
    };
    // Every box before the controls it frames, which then lie above it.
    const Group groups[] = {{L"Basic parameters", 0, 3, 7},
                            {L"I/O parameters", 0, 12, 4},
                            {L"Display parameters", 1, 3, 5},
                            {L"Graph parameters", 1, 10, 2}};
    // The box id is made from its place: the graph group in column 1, row 10 gets 4035. This stays
    // unique as long as rows are below 25, and 4000 is already taken by the model box.
    for (const Group& g : groups)
        DUI_CreateGroupBox(page, Tr(g.title), g.column, g.row, 1, g.rows, 4000 + 25 * g.column + g.row);
    // Each cell has to lie within the rows of its group above. The threshold in column 0, row 14,
    // for example, falls in the I/O box, which covers rows 12 to 15.
    const struct {
        int index, column, row;
    } cells[] = {{LUMA20_SAMPLE_RATE, 0, 3},  {LUMA20_TIME_CONSTANT, 0, 4}, {LUMA20_REJECTION, 0, 5},
                 {LUMA20_AZ_INJECTION, 0, 6}, {LUMA20_LAMP_POWERON, 0, 7},  {LUMA20_AZ_MEMORY, 0, 8},
                 {LUMA20_NEG_RANGE, 0, 9},    {LUMA20_UIO_CONFIG, 0, 12},   {LUMA20_DIGITAL_OUT, 0, 13},
                 {LUMA20_THRESHOLD, 0, 14},   {LUMA20_DIN_ACTION, 0, 15},   {LUMA20_BRIGHTNESS, 1, 3},
                 {LUMA20_NUMERIC_STYLE, 1, 4}, {LUMA20_SOUND, 1, 5},        {LUMA20_KEYLOCK, 1, 6},
                 {LUMA20_VIEW_MODE, 1, 7},    {LUMA20_GRAPH_STYLE, 1, 10},  {LUMA20_GRAPH_TIME, 1, 11}};
    for (const auto& c : cells)
        DUI_CreateParamControl(page, c.index, dev, 0, nullptr, static_cast<uint32_t>(c.column),
                               static_cast<uint32_t>(c.row));
    // The button takes its caption from the record's own label, not from a text in this page.
    DUI_CreateParamButton(page, LUMA20_USER_SPEC, dev, dev->params[LUMA20_USER_SPEC].label, 1, 13, 0, 1);
}

}  // namespace

INT_PTR LUMA20_UserSpecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The VIVO7000's dialog under this unit's title.
    const INT_PTR r = NVDM7_UserSpecDlgProc(dialog, message, wParam, lParam);
    // Set after the shared procedure has run, so that its own initialisation can't overwrite the
    // title. Its return value is passed on unchanged.
    if (message == WM_INITDIALOG && lParam) SetDlgItemTextW(dialog, kSpecGroup, Tr(L"User's specification"));
    return r;
}

// Runs the shared setup with this unit's record, dialog procedure and LUMA20_CalibMode. The page
// reports any result other than 0 as a communication error.
int LUMA20_SetupUserSpec(HWND page, DeviceContext* dev) {
    return NVDM7_SetupUserSpecOf(page, dev, LUMA20_USER_SPEC, LUMA20_UserSpecDlgProc, LUMA20_CalibMode);
}

INT_PTR LUMA20_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            // With too few records nothing is built, but the common page procedure still gets the
            // message.
            if (DRV_HasParams(dev) && dev->paramCount >= LUMA20_PARAM_COUNT) {
                Build(page, dev);
                // Both messages come after Build because their handlers look up controls that it
                // creates.
                SendMessageW(page, kWavelengths, 0, 0);
                SendMessageW(page, kEnabledStates, 0, 0);
            }
            return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        }
        case WM_COMMAND: {
            // Without a control handle the command came from a menu or accelerator, and its id
            // could equal a record index by chance. The common procedure deals with it.
            if (!lParam) break;
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == LUMA20_USER_SPEC && code == BN_CLICKED) {
                if (LUMA20_SetupUserSpec(page, dev) != 0)
                    DEV_MessageBox(page, Tr(L"Communication error!"), TR_GetTextW(L"Error"), L"LUMA20_uspec",
                                   MB_ICONERROR);
                // Ends here whatever the outcome, so the common procedure doesn't see the click.
                return 1;
            }
            // Both selection changes only adjust neighbouring controls and then fall through to
            // the common procedure, which still has to learn of the change.
            if (id == LUMA20_MODEL && code == CBN_SELCHANGE) ShowWavelengths(page, dev);
            if (id == LUMA20_UIO_CONFIG && code == CBN_SELCHANGE) EnabledStates(page);
            break;
        }
        // A non-zero wParam opens the model choice and the button for the user's text; zero locks
        // both.
        case DUIM_SETUPLEVEL:
            Enable(page, LUMA20_MODEL, wParam != 0);
            Enable(page, LUMA20_USER_SPEC, wParam != 0);
            return 1;
        case DUIM_SHOWSETTINGS:
            if (!DRV_HasParams(dev)) return 1;
            DUI_ShowParamValue(page, LUMA20_MODEL, dev);
            DUI_ShowSettings(page, dev);
            // Must follow the model's update, because the number of wavelengths shown depends on
            // the model selected in the combo box.
            ShowWavelengths(page, dev);
            return 1;
        case kWavelengths:
            ShowWavelengths(page, dev);
            return 1;
        case kEnabledStates:
            EnabledStates(page);
            return 1;
        // Answered here so that neither the common procedure nor the default dialog handling acts
        // on it. A multi-line edit, for one, sends WM_CLOSE to its dialog on Escape.
        case WM_CLOSE: return 1;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

#endif
