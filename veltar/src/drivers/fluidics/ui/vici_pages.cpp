// The valve actuators' writable-parameters page (with the learning of a
// two-position valve's stops) and on-line panel: a radio button per valve
// position, the fraction steps as buttons, the position and collection
// state.
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/fluidics/vici.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// Lets the user set up a valve and work it by hand. The settings page creates its controls once
// the device has parameters and learns the stops by a direct call, so it waits for the valve. The
// panel instead posts each read, write and action to the device, naming its parent as the receiver
// of a command's result. What comes back lands in the device's parameters; the timer and the
// update message both redraw from there, and drawing the position also moves the radio mark.
constexpr int kLearnButton = 20;
// Position 1 is control 6001 and position 10 is 6010. No radio has 6000 itself, so Command tests
// for an id above it.
constexpr int kFirstRadio = 6000;  // + position
// kStart has to stay the lowest of these, because Command keeps every unknown id from kStart up
// away from the common handler.
constexpr int kStart = 5100, kStop = 5101, kCollectWaste = 5102, kNext = 5103;
// Sent by ShowPosition to its own panel, with the position in wParam; VICI_PanelProc answers it
// with MarkPosition.
constexpr UINT kMarkPosition = WM_USER + 80;
constexpr int kPerRow = 8;
// Has to equal the constant of the same name in vici.cpp, which VICI_LearnStops returns for a
// valve without exactly two positions.
constexpr int kNotSupported = 1200;

// One page at a time keeps its device here.
DRV_PageSlot g_paramPage;

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// Success is silent. Any failure other than kNotSupported, a line that could not be opened
// included, is reported as a communication error.
void LearnStops(HWND page, DeviceContext* dev) {
    const int r = VICI_LearnStops(dev, page);
    if (r == 0) return;
    const wchar_t* text = r == kNotSupported ? L"Function is not supported for current model!" : L"Communication error!";
    DEV_MessageBox(page, Text(text), Text(L"Error"), L"VICI_setvial", MB_ICONERROR);
}

// The timer calls this over and over, so an unchanged text is not set again and the control is not
// repainted for nothing.
void SetText(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// Shows the stored position without asking the valve. With the valve on 1 and vial 2 next the text
// is "1 (Drain) (P2)"; on 5 with vial 5 it is just "5".
void ShowPosition(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND control = GetDlgItem(panel, VICI_POSITION);
    if (!control) return;
    DUI_SetControlStatus(control, status);
    const ParamRecord* p = dev->params;
    const int pos = static_cast<int>(p[VICI_POSITION].val.u);
    wchar_t text[96];
    if (p[VICI_T_MOVING].val.u) {
        PLT_snwprintf(text, std::size(text), L"%s", Text(L"Moving..."));
    } else {
        PLT_snwprintf(text, std::size(text), L"%d", pos);
        // The longer text is built in a second buffer because formatting text into itself would
        // make source and destination overlap, which is undefined.
        wchar_t more[96];
        if (pos < 2) {
            PLT_snwprintf(more, std::size(more), L"%s (%s)", text, Text(L"Drain"));
            std::wcscpy(text, more);
        }
        const int vial = static_cast<int>(p[VICI_T_VIAL].val.u);
        // The vial differs from the position while the valve stands on the drain or between
        // fractions, so the vial in turn is shown beside it.
        if (vial != pos) {
            PLT_snwprintf(more, std::size(more), L"%s (P%d)", text, vial);
            std::wcscpy(text, more);
        }
    }
    SetText(control, text);
    // Sent during a move too: the radio then marks the last position read until the next reading.
    SendMessageW(panel, kMarkPosition, static_cast<WPARAM>(pos), 0);
}

void ShowCollection(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND control = GetDlgItem(panel, VICI_COLLECTION);
    if (!control) return;
    DUI_SetControlStatus(control, status);
    SetText(control, dev->params[VICI_COLLECTION].val.u == 1 ? L"Collect" : L"Waste");
}

// BM_SETCHECK does not clear the other radios of a group as a click does, so every one is set or
// cleared here. A position above the total leaves them all clear.
void MarkPosition(HWND panel, DeviceContext* dev, int pos) {
    const int total = static_cast<int>(dev->params[VICI_TOTAL].val.u);
    for (int i = 1; i <= total; ++i)
        if (HWND radio = GetDlgItem(panel, kFirstRadio + i))
            SendMessageW(radio, BM_SETCHECK, i == pos ? BST_CHECKED : BST_UNCHECKED, 0);
}

void BuildPanel(HWND panel, DeviceContext* dev) {
    const int total = static_cast<int>(dev->params[VICI_TOTAL].val.u);
    // Rounds up to whole rows of eight: 10 positions give (10 + 7) / 8 = 2. A total of 0 still
    // gets a group one row high.
    const int rows = total > 0 ? (total + kPerRow - 1) / kPerRow : 1;
    DUI_CreatePanelGroup(panel, 0, Text(L"Valve position"), 0, rows);
    for (int i = 1; i <= total; ++i) {
        wchar_t caption[16];
        PLT_snwprintf(caption, std::size(caption), L"%d", i);
        // Position 10 has index 9, so it goes to column 1 of row 1, both counted from 0.
        DUI_CreatePanelRadio(panel, kFirstRadio + i, caption, (i - 1) % kPerRow, kPerRow,
                             static_cast<uint32_t>((i - 1) / kPerRow));
    }
    // The later boxes move down with the number of radio rows: 2 rows put the operation box at 4
    // and the manual controls at 7.
    const uint32_t op = static_cast<uint32_t>(rows + 2);
    DUI_CreateOperationBox(panel, dev, op);
    const uint32_t manual = op + 3;
    DUI_CreatePanelGroup(panel, 0, Text(L"Manual control"), manual, 2);
    DUI_CreatePanelButton(panel, kStart, Text(L"START"), 0, 3, manual, 0);
    DUI_CreatePanelButton(panel, kStop, Text(L"STOP"), 0, 3, manual + 1, 0);
    DUI_CreatePanelButton(panel, kCollectWaste, Text(L"C/W"), 1, 3, manual | DUI_PANEL_EXTRA(1), 0);
    DUI_CreatePanelButton(panel, kNext, Text(L"NEXT"), 2, 3, manual | DUI_PANEL_EXTRA(1), 0);
    DUI_CreatePanelGroup(panel, 0, Text(L"Status parameters"), DUI_PANEL_RIGHT | 0, 2);
    DUI_CreatePanelControl(panel, VICI_POSITION, dev, DUI_PANEL_RIGHT | 0);
    DUI_CreatePanelControl(panel, VICI_COLLECTION, dev, DUI_PANEL_RIGHT | 1);
    // Asks for the position at once, so the panel need not wait for its first timer tick to show
    // where the valve stands.
    DEV_PostRead(dev, dev->ops.OpRead, VICI_POSITION, panel, DUIM_UPDATECONTROL);
}

// Returns true when the click is dealt with. On false the caller passes the message on to the
// common panel handler.
bool Command(HWND panel, DeviceContext* dev, int id) {
    HWND parent = GetParent(panel);
    if (id > kFirstRadio && id <= kFirstRadio + static_cast<int>(dev->params[VICI_TOTAL].val.u)) {
        ParamValue v{};
        v.u = static_cast<uint32_t>(id - kFirstRadio);
        DEV_PostWrite(dev, dev->ops.OpWrite, VICI_POSITION, &v, parent, OCM_RESULT);
        return true;
    }
    // The numbers are those VICI_Action switches on: 0 start, 1 collect, 2 waste, 3 next, 4 stop.
    int action = -1;
    switch (id) {
        case kStart: action = 0; break;
        case kStop: action = 4; break;
        // One button serves both ways: while collecting it asks for waste, otherwise for
        // collection.
        case kCollectWaste: action = dev->params[VICI_COLLECTION].val.u ? 2 : 1; break;
        case kNext: action = 3; break;
        default: return id >= kStart;  // the panel's other buttons are not the common handler's
    }
    DEV_PostAction(dev, dev->ops.OpAction, action, parent, OCM_RESULT);
    return true;
}

}  // namespace

INT_PTR VICI_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (DRV_HasParams(dev)) {
                DUI_CreateGroupBox(page, Text(L"Writable parameters"), 0, 0, 1, 7, 4000);
                // Each pair is a parameter and its row. Row 3 stays empty between the valve's own
                // settings and those for pausing and on-line use.
                const int rows[][2] = {{VICI_TOTAL, 0},      {VICI_STEP, 1},        {VICI_ROTATION, 2},
                                       {VICI_PAUSE_MOVE, 4}, {VICI_PAUSE_DELAY, 5}, {VICI_ENABLE_ONLINE, 6}};
                for (const auto& r : rows)
                    DUI_CreateParamControl(page, r[0], dev, 0, nullptr, 0, static_cast<uint32_t>(r[1]));
                DUI_CreateParamButton(page, kLearnButton, dev, Text(L"Learn physical stops"), 0, 8, 0, 1);
            }
            break;
        case WM_COMMAND:
            if (LOWORD(wParam) == kLearnButton && HIWORD(wParam) == BN_CLICKED && DRV_HasParams(dev)) {
                LearnStops(page, dev);
                return TRUE;
            }
            break;
        case DUIM_SETUPLEVEL:
            // The position count and the learning of stops open up only at a nonzero setup level.
            // VICI_Init refuses a valve whose count differs from the one set here.
            EnableWindow(GetDlgItem(page, VICI_TOTAL), wParam != 0);
            EnableWindow(GetDlgItem(page, kLearnButton), wParam != 0);
            return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR VICI_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // The device arrives with WM_INITDIALOG alone, so it is stored on the window before the next
    // line reads it back for this and later messages.
    if (message == WM_INITDIALOG) SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    if (!DRV_HasParams(dev)) return DUI_PanelProc(panel, message, wParam, lParam, dev);
    switch (message) {
        // Breaks rather than returns, so the common handler gets WM_INITDIALOG too, after the
        // controls exist.
        case WM_INITDIALOG: BuildPanel(panel, dev); break;
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED && Command(panel, dev, LOWORD(wParam))) return 1;
            break;
        case WM_TIMER: {
            const int tick = dev->panelTicks++;
            // Ticks 0, 4, 8 and so on ask the valve, even while the panel is hidden. The ticks
            // between just redraw what is stored.
            if (tick % 4 == 0) DEV_PostRead(dev, dev->ops.OpRead, VICI_POSITION, panel, DUIM_UPDATECONTROL);
            if (IsWindowVisible(panel)) {
                ShowPosition(panel, dev, dev->params[VICI_POSITION].status);
                ShowCollection(panel, dev, dev->params[VICI_COLLECTION].status);
            }
            return 1;
        }
        case OCM_ENABLE:
            // A valve the user may switch by hand during a run stays enabled.
            if (dev->params[VICI_ENABLE_ONLINE].val.u) lParam = 1;
            break;
        case DUIM_UPDATECONTROL:
            // wParam names the parameter that was read and lParam carries the status of that read.
            if (wParam == VICI_POSITION) {
                ShowPosition(panel, dev, static_cast<uint32_t>(lParam));
                return 1;
            }
            if (wParam == VICI_COLLECTION) {
                ShowCollection(panel, dev, static_cast<uint32_t>(lParam));
                return 1;
            }
            break;
        case kMarkPosition: MarkPosition(panel, dev, static_cast<int>(wParam)); return 1;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
