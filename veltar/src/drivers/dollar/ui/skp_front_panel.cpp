/*
 * Implements one front panel window for several pump models, whose exported dialog procedures all
 * lead to the same body. The body keeps a record with the device and the display font in the
 * window's user data from WM_INITDIALOG to WM_DESTROY. Reads of the display are posted on opening,
 * on each timer tick and after each key; their answers return as kReadDone and update the edit
 * when the text has changed. Reads and writes go through the device's own operation table, which
 * is what lets one body serve different drivers.
 */
#include "drivers/dollar/ui/skp_front_panel.h"

#include <cstdlib>
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/skp.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// Passed along with each posted display read and handled in FrontPanelProc, so it must differ from
// the other messages this window handles.
constexpr UINT kReadDone = WM_USER + 100;
constexpr UINT_PTR kTimer = 1;
constexpr UINT kRefreshMs = 500;

// What the window keeps between messages.
struct PanelRecord {
    // The record owns the font but not the device, which must outlive the window.
    DeviceContext* dev;
    HFONT font;
};

// Each key carries its own position in unscaled pixels, so the order of the table affects only the
// order of creation, and with it the tab order. The id fixes the character sent.
struct Key {
    int id;
    const wchar_t* caption;
    int x, y;
};
// The pump's keypad as it sits on the instrument; each key sends the
// hexadecimal digit its accelerator shows.
const Key kKeys[] = {
    {20, L"Purge (&7)", 18, 91},  {21, L"Pump (&8)", 93, 91},   {22, L"Stop (&9)", 168, 91},
    {23, L"ESC (&A)", 243, 91},   {17, L"Edit (&4)", 18, 113},  {18, L"Prog (&5)", 93, 113},
    {19, L"Pause (&6)", 168, 113}, {24, L"Up (&B)", 243, 113},  {14, L"A (&1)", 18, 135},
    {15, L"B (&2)", 93, 135},     {16, L"C (&3)", 168, 135},    {25, L"Down (&C)", 243, 135},
    {13, L"Func (&0)", 18, 157},  {28, L"Enter (&F)", 93, 157}, {27, L"Left (&E)", 168, 157},
    {26, L"Right (&D)", 243, 157},
};

// Gives the ASCII digit of a key: 13 becomes 48, '0', 22 becomes 57, '9', and 24 becomes 66, 'B'.
// It does not check the id, so the caller must first confine it to
// SKP_FP_FIRSTKEY..SKP_FP_LASTKEY.
char KeyCode(int id) { return static_cast<char>(id <= 22 ? id + 35 : id + 42); }

PanelRecord* RecordOf(HWND window) {
    return reinterpret_cast<PanelRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Accepts a null record, which covers messages before WM_INITDIALOG and a failed allocation, as
// well as a device without parameters.
bool Usable(const PanelRecord* rec) { return rec && DRV_HasParams(rec->dev); }

// Returns without the text; the answer is handled later under kReadDone. Taking OpRead from the
// device means that the caller must have checked dev, which the callers do through Usable.
void PostDisplayRead(HWND window, DeviceContext* dev) {
    DEV_PostRead(dev, dev->ops.OpRead, SKP_DISPLAY, window, kReadDone);
}

// Sets no font, unlike the display and the buttons, which get theirs from BuildControls after
// creation.
HWND Child(HWND window, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int cx, int cy, int id) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

void BuildControls(HWND window, PanelRecord* rec) {
    const auto guiFont = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    Child(window, L"BUTTON", TR_TranslateDevText(L"Panel"), BS_GROUPBOX, 8, 3, 320, 184, SKP_FP_GROUP);
    // Created directly because the sunken border needs WS_EX_CLIENTEDGE, and Child passes no
    // extended style.
    HWND display = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 18, 25,
                                   300, 40, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(SKP_FP_DISPLAY)),
                                   nullptr, nullptr);
    SendMessageW(display, WM_SETFONT, reinterpret_cast<WPARAM>(rec->font), 0);
    UTL_SetReadOnlyEdit(display);
    for (const Key& k : kKeys) {
        HWND b = Child(window, L"BUTTON", k.caption, BS_PUSHBUTTON, k.x, k.y, 75, 20, k.id);
        SendMessageW(b, WM_SETFONT, guiFont, 0);
    }
    HWND close = Child(window, L"BUTTON", TR_TranslateDevText(L"Close"), BS_PUSHBUTTON, 130, 201, 70, 24, IDCANCEL);
    SendMessageW(close, WM_SETFONT, guiFont, 0);
}

INT_PTR FrontPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Fetched anew for each message; WM_INITDIALOG replaces the null it finds here with the new
    // record.
    PanelRecord* rec = RecordOf(window);
    switch (message) {
        case WM_INITDIALOG: {
            rec = static_cast<PanelRecord*>(std::calloc(1, sizeof(PanelRecord)));
            // Leaves before the timer is started, so a window without a record polls nothing.
            if (!rec) return TRUE;
            // Stored before the first read is posted, so that the handler of the answer finds the
            // record.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rec));
            rec->dev = reinterpret_cast<DeviceContext*>(lParam);
            rec->font = SKP5050_CreatePanelFont(14, 0, nullptr);
            // The controls are built only for a usable device, and after the font has been
            // created, since the display takes it from the record. Scaling must follow, because
            // the coordinates are unscaled.
            if (Usable(rec)) BuildControls(window, rec);
            UTL_ScaleChildrenToDpi(window);
            if (Usable(rec)) {
                PostDisplayRead(window, rec->dev);
                rec->dev->panelTicks = 0;
            }
            UTL_CenterOnMonitor(window);
            SetTimer(window, kTimer, kRefreshMs, nullptr);
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id == IDCANCEL) {
                // Routes the Close button and the Esc key, which the dialog manager reports as
                // IDCANCEL too, through the WM_CLOSE case, leaving a single place that ends the
                // dialog.
                SendMessageW(window, WM_CLOSE, 0, 0);
                return TRUE;
            }
            // The range test keeps notifications of other controls, such as the display edit with
            // id 12, from reaching KeyCode, which would turn them into a character.
            if (id < SKP_FP_FIRSTKEY || id > SKP_FP_LASTKEY || !Usable(rec)) return FALSE;
            ParamValue key{};
            key.u = static_cast<unsigned char>(KeyCode(id));
            // The result of the write goes to the window's parent as OCM_RESULT; this window
            // handles only the answers to its reads.
            DEV_PostWrite(rec->dev, rec->dev->ops.OpWrite, SKP_CHAR, &key, GetParent(window), OCM_RESULT);
            // The pump's answer to the key shows soon after it.
            PostDisplayRead(window, rec->dev);
            return TRUE;
        }
        case WM_TIMER:
            if (wParam == kTimer && Usable(rec)) PostDisplayRead(window, rec->dev);
            return FALSE;
        case kReadDone: {
            // wParam names the record that was read; answers for any other record are dropped.
            if (static_cast<int>(wParam) != SKP_DISPLAY || !Usable(rec)) return TRUE;
            const ParamRecord& display = rec->dev->params[SKP_DISPLAY];
            const char* text = static_cast<const char*>(display.val.blob.data);
            HWND edit = GetDlgItem(window, SKP_FP_DISPLAY);
            // A failed query leaves the last text standing. The pump's
            // characters are single bytes, shown as they are.
            if (!text || !text[0]) return TRUE;
            std::wstring wide;
            // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would
            // be sign-extended into a different character.
            for (const char* p = text; *p && wide.size() < display.val.blob.len; ++p)
                wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
            // Comparing first avoids redrawing the display twice a second while its text stands
            // still.
            if (UTL_WindowTextDiffers(edit, wide.c_str())) SetWindowTextW(edit, wide.c_str());
            return TRUE;
        }
        case WM_CLOSE:
            EndDialog(window, 0);
            return TRUE;
        case WM_DESTROY:
            KillTimer(window, kTimer);
            // The display exists only if the device was usable when the window was built, hence
            // the same test here. The edit can still be found because children are destroyed after
            // the parent's WM_DESTROY.
            if (Usable(rec)) UTL_ClearReadOnlyEdit(GetDlgItem(window, SKP_FP_DISPLAY));
            if (rec) {
                if (rec->font) DeleteObject(rec->font);
                std::free(rec);
            }
            // Messages that follow WM_DESTROY, such as WM_NCDESTROY, then get a null record from
            // RecordOf instead of the freed one.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

// Bit 0 of style is not read and the weight stays normal. A style of 6 gives italic and underline:
// 6 >> 1 and 6 >> 2 both have their lowest bit set, while 6 >> 3 is 0. The caller has to delete
// the font.
HFONT SKP5050_CreatePanelFont(int height, unsigned style, const wchar_t* face) {
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, (style >> 1) & 1, (style >> 2) & 1, (style >> 3) & 1,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face ? face : L"Courier New");
}

// Adds nothing to the shared body; what differs between the models comes from the operations of
// the device passed at opening.
INT_PTR CALLBACK SKP5050_FrontPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return FrontPanelProc(window, message, wParam, lParam);
}
INT_PTR CALLBACK SKP5100_FrontPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return FrontPanelProc(window, message, wParam, lParam);
}
INT_PTR CALLBACK VIRKA_FrontPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return FrontPanelProc(window, message, wParam, lParam);
}

// The caller chooses proc to match the device. The call blocks until EndDialog, so dev must stay
// valid for that long; it reaches proc as WM_INITDIALOG's lParam.
INT_PTR SKP_ShowFrontPanel(HWND owner, DeviceContext* dev, DLGPROC proc) {
    return UTL_DialogBoxTemplate(nullptr, owner, 0, TR_TranslateDevText(L"Control Panel"), 0, 0, 173, 108, proc,
                                 reinterpret_cast<LPARAM>(dev));
}
