/*
 * Runs a modal window that mirrors the instrument's display and sends its keys. WM_INITDIALOG
 * allocates a small state, stores it in the window's user data and builds the controls; later
 * messages fetch it from there. A timer and each key press post a read of the display record, and
 * the answer comes back as SKD3084_PANEL_RESULT, which copies the text into the edit. WM_DESTROY
 * stops the timer and releases the font and the state.
 */
#include "drivers/dollar/ui/skd3084_front_panel.h"

#include <cstdlib>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/skd3084.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"

namespace {

// The display block's text: 40 characters, CR LF, 40 characters.
constexpr size_t SKD3084_DISPLAY_TEXT = 82;

// What the window keeps in its user data.
struct PanelState {
    // Borrowed from the opener and not freed here; the font, by contrast, belongs to the window
    // and is deleted at WM_DESTROY.
    DeviceContext* dev;
    HFONT font;
};

// The id decides which character is sent, through SKD3084_KeyOfButton; the caption only shows it
// as the accelerator. A changed id therefore changes the key even if the caption stays.
struct Key {
    int id;
    const wchar_t* caption;
};
// The keys by rows of four, as the instrument lays them out.
const Key kKeys[4][4] = {
    {{20, L"Lamp (&7)"}, {21, L"Mark (&8)"}, {22, L"Stop (&9)"}, {23, L"ESC (&A)"}},
    {{17, L"Edit (&4)"}, {18, L"Run (&5)"}, {19, L"Pause (&6)"}, {24, L"Up (&B)"}},
    {{14, L"Lambda (&1)"}, {15, L"Zero (&2)"}, {16, L"(&3)"}, {25, L"Down (&C)"}},
    {{13, L"Func (&0)"}, {28, L"Enter (&F)"}, {27, L"Left (&E)"}, {26, L"Right (&D)"}},
};
// Unscaled pixels for the 75 by 20 buttons: rows lie 22 apart, leaving a gap of 2, and columns 75
// apart, so neighbours touch.
const int kRowY[4] = {91, 113, 135, 157};
const int kColumnX[4] = {18, 93, 168, 243};

// Null before WM_INITDIALOG has stored the state, after a failed allocation and once WM_DESTROY
// has cleared it, so handlers test the result before using it.
PanelState* State(HWND dialog) { return reinterpret_cast<PanelState*>(GetWindowLongPtrW(dialog, GWLP_USERDATA)); }

HWND Child(HWND dialog, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int x, int y, int cx,
           int cy, int id, HFONT font) {
    HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, dialog,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (h) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    return h;
}

// Only queues the request; the text is picked up from the record when SKD3084_PANEL_RESULT arrives
// at the dialog.
void ReadDisplay(HWND dialog, DeviceContext* dev) {
    DEV_PostRead(dev, SKD3084_Read, SKD3084_DISPLAY, dialog, SKD3084_PANEL_RESULT);
}

void Build(HWND dialog, PanelState* state) {
    const HFONT gui = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    Child(dialog, L"BUTTON", TR_TranslateDevText(L"Panel"), BS_GROUPBOX, 0, 8, 3, 320, 184, SKD3084_PANEL_GROUP,
          gui);
    // The display gets the state's own font, so the font must have been created before Build runs.
    // The other controls use the stock GUI font, which needs no deleting.
    HWND display = Child(dialog, L"EDIT", L"", ES_MULTILINE | WS_BORDER, 0, 18, 25, 300, 40,
                         SKD3084_PANEL_DISPLAY, state->font);
    UTL_SetReadOnlyEdit(display);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const Key& key = kKeys[row][column];
            Child(dialog, L"BUTTON", key.caption, BS_PUSHBUTTON | WS_TABSTOP, 0, kColumnX[column], kRowY[row], 75,
                  20, key.id, gui);
        }
    Child(dialog, L"BUTTON", TR_TranslateDevText(L"Close"), BS_PUSHBUTTON | WS_TABSTOP, 0, 130, 201, 70, 24,
          IDCANCEL, gui);
}

}  // namespace

// Maps the ids onto hexadecimal digits in two runs, because '9' and 'A' are not adjacent in ASCII:
// 13 + 35 is 48, '0', and 22 + 35 is 57, '9'; 23 + 42 is 65, 'A', and 28 + 42 is 70, 'F'.
char SKD3084_KeyOfButton(int id) {
    if (id >= 13 && id <= 22) return static_cast<char>(id + 35);
    if (id >= 23 && id <= 28) return static_cast<char>(id + 42);
    return 0;
}

// Style bits combine: 5 gives a bold, underlined font. An empty face name falls back to "Courier
// New" just as a null one does. The caller owns the returned font and has to delete it.
HFONT SKD3084_CreateFont(int height, unsigned style, const wchar_t* face) {
    return CreateFontW(height, 0, 0, 0, (style & 1) ? FW_BOLD : FW_NORMAL, (style & 2) ? TRUE : FALSE,
                       (style & 4) ? TRUE : FALSE, (style & 8) ? TRUE : FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face && *face ? face : L"Courier New");
}

INT_PTR CALLBACK SKD3084_FrontPanelProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            // Zeroed memory keeps both members null until they are set. If the allocation fails,
            // no state is stored and no timer is started, and the later handlers see a null state.
            auto* state = static_cast<PanelState*>(std::calloc(1, sizeof(PanelState)));
            if (!state) return FALSE;
            state->dev = reinterpret_cast<DeviceContext*>(lParam);
            state->font = SKD3084_CreateFont(14, 0, L"Courier New");
            SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
            // Without parameter records there is nothing to read or write, so neither the controls
            // nor the first read are set up; the timer handler checks params again before it
            // posts.
            const bool tables = state->dev && state->dev->params && state->dev->paramCount;
            if (tables) Build(dialog, state);
            // Comes after Build because it works on existing children, which were placed in
            // unscaled pixels.
            UTL_ScaleChildrenToDpi(dialog);
            if (tables) {
                // Fills the display at once instead of leaving it empty until the first timer
                // tick, 500 ms later.
                ReadDisplay(dialog, state->dev);
                state->dev->panelTicks = 0;
            }
            UTL_CenterOnMonitor(dialog);
            SetTimer(dialog, SKD3084_PANEL_TIMER, SKD3084_PANEL_PERIOD_MS, nullptr);
            return TRUE;
        }
        case WM_TIMER: {
            PanelState* state = State(dialog);
            if (wParam == SKD3084_PANEL_TIMER && state && state->dev && state->dev->params)
                ReadDisplay(dialog, state->dev);
            return TRUE;
        }
        case SKD3084_PANEL_RESULT: {
            PanelState* state = State(dialog);
            // wParam carries the index of the record read, so an answer for another record is
            // ignored, as is one that arrives without a usable state.
            if (!state || !state->dev || !state->dev->params || wParam != SKD3084_DISPLAY) return TRUE;
            const auto* text = static_cast<const char*>(state->dev->params[SKD3084_DISPLAY].val.blob.data);
            HWND display = GetDlgItem(dialog, SKD3084_PANEL_DISPLAY);
            if (!text || !display) return TRUE;
            // The instrument's characters are single bytes: widened one by one.
            wchar_t wide[SKD3084_DISPLAY_TEXT + 1];
            // Copying stops at a NUL or after 82 characters, so the terminator lands at wide[82]
            // at the latest, the last of 83 places. The step through unsigned char keeps bytes
            // from 0x80 up positive: 0xB0 becomes 0x00B0 rather than a sign-extended value.
            size_t n = 0;
            for (; n < SKD3084_DISPLAY_TEXT && text[n]; ++n)
                wide[n] = static_cast<wchar_t>(static_cast<unsigned char>(text[n]));
            wide[n] = 0;
            if (UTL_WindowTextDiffers(display, wide)) SetWindowTextW(display, wide);
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // The Close button carries IDCANCEL, and the dialog manager sends the same id for the
            // Esc key, so both end in the WM_CLOSE case.
            if (id == IDCANCEL) {
                SendMessageW(dialog, WM_CLOSE, 0, 0);
                return TRUE;
            }
            // Commands from controls that are not keys, such as the notifications of the display
            // edit, give 0 here and are left unhandled.
            const char key = SKD3084_KeyOfButton(id);
            PanelState* state = State(dialog);
            if (!key || !state || !state->dev || !state->dev->params) return FALSE;
            ParamValue value{};
            value.u = static_cast<unsigned char>(key);
            DEV_PostWrite(state->dev, SKD3084_Write, SKD3084_CHAR, &value, GetParent(dialog),
                          SKD3084_PANEL_KEY_RESULT);
            // The display follows the key at once.
            ReadDisplay(dialog, state->dev);
            return TRUE;
        }
        case WM_CLOSE:
            // A modal dialog has to be ended with EndDialog, which lets the opening call return;
            // DestroyWindow would not end its message loop properly.
            EndDialog(dialog, 0);
            return TRUE;
        case WM_DESTROY: {
            KillTimer(dialog, SKD3084_PANEL_TIMER);
            if (HWND display = GetDlgItem(dialog, SKD3084_PANEL_DISPLAY)) UTL_ClearReadOnlyEdit(display);
            PanelState* state = State(dialog);
            // Cleared before the state is freed, so that a message still to come, such as
            // WM_NCDESTROY, finds null instead of a dangling pointer.
            SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
            if (state) {
                if (state->font) DeleteObject(state->font);
                std::free(state);
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// The device pointer travels as the creation parameter and reaches the procedure as
// WM_INITDIALOG's lParam; it has to stay valid until this call returns.
INT_PTR SKD3084_OpenFrontPanel(HWND owner, DeviceContext* dev) {
    return UTL_DialogBoxTemplate(nullptr, owner, DS_CENTER, TR_TranslateDevText(L"Control Panel"), 0, 0, 173, 108,
                                 SKD3084_FrontPanelProc, reinterpret_cast<LPARAM>(dev));
}
