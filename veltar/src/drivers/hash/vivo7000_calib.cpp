// The VIVO7000's conductivity calibration window: the user's setpoints and
// temperature compensation, live readings, the calibration and default
// sequences run on the unit, and the cell constants before and after. The
// sequences run on this thread while the device is initiated, so they hold
// the link's lock throughout: the request worker's polls wait instead of
// landing between calibration mode on and off.
#include "drivers/hash/vivo7000.h"

#if VELTAR_DRIVER_PAGES

#include <cmath>
#include <cwchar>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/hash/stream_link.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

// Control ids start far above the record indexes (0 to 97), because the edit boxes that show
// parameters use their record index as control id in the same window.
constexpr int kGrid = 5015, kStatusLine = 5016;
constexpr int kCalibrateA = 5020, kDefaultA = 5021, kCalibrateB = 5022, kDefaultB = 5023;
constexpr UINT_PTR kTimer = 1;
constexpr UINT kTimerMs = 250;
// Posted back by the device's write job once a typed compensation value has been handled; lParam
// carries the result. The number stays clear of the CALM_ messages, WM_USER + 101 to 104.
constexpr UINT kWriteDone = WM_USER + 6;
// How long Hold keeps a message on the status line. Tick takes off 250 each time: 2000 falls to
// 250 in seven ticks and the eighth replaces the text, so about two seconds.
constexpr int kHoldMs = 2000;

// State of one window, owned by it through GWLP_USERDATA: allocated in WM_INITDIALOG, freed in
// WM_DESTROY. Closing only hides the window, so the contents survive until it is shown again.
struct CondWindow {
    DeviceContext* dev = nullptr;
    int errors = 0;
    // Registers as last read back from the unit; Fill shows them as new values, and only for
    // channels marked in calibrated.
    NVDM7CalibRecord read{};
    int failed = 0;
    // Per channel, 1 once a calibration or default sequence has succeeded in this window. Nothing
    // sets it back, so a later failure leaves that channel's new values on display.
    int calibrated[2] = {};
    wchar_t text[260] = {};
    int holdMs = 0;
};

// Hold, Finish and BuildGrid call this themselves, so their callers pass the English text; handing
// them a translated one would send it through the lookup twice.
const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

// Null before WM_INITDIALOG has stored the state and again after WM_DESTROY has cleared it; the
// window procedure relies on this to ignore messages outside that span.
CondWindow* Of(HWND w) { return reinterpret_cast<CondWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

HWND Child(HWND w, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int cx, int cy, int id) {
    return UTL_CreateChildControl(w, 0, cls, text, style, x, y, cx, cy, id);
}

// Column comes before row, in the arguments as in TableCellPos. The cast is there because the
// cell's data pointer is not const.
void SetCell(HWND grid, uint32_t column, uint32_t row, const wchar_t* text) {
    TableCellPos pos{column, row};
    TableCell cell{};
    cell.value.data = const_cast<wchar_t*>(text);
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

// Sets up the empty table; Fill supplies the cell texts later. Row header and columns take 20 +
// 185 + 138 + 138 = 481 of the 488 pixels Build gives it, so a wider column needs a wider table.
void BuildGrid(HWND w, int x, int y, int cx, int cy, uint32_t rows) {
    HWND t = Child(w, L"VslTableClass", L"", WS_TABSTOP, x, y, cx, cy, kGrid);
    if (!t) return;
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_READONLY, 1);
    SendMessageW(t, VSLM_TABLE_CLEAR, 0, 0);
    SendMessageW(t, VSLM_TABLE_INSERTCOLS, 0, 3);
    SendMessageW(t, VSLM_TABLE_INSERTROWS, 0, rows);
    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_FLAGS;
    ch.visible = 1;
    ch.flags = THF_OWNTEXT;
    SendMessageW(t, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    TableRowHeaderInfo rh{};
    rh.mask = THI_VISIBLE | THI_SIZE;
    rh.visible = 1;
    rh.width = 20;
    SendMessageW(t, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    const wchar_t* headers[3] = {L"Parameter", L"Previous value", L"New value"};
    const uint32_t widths[3] = {185, 138, 138};
    for (uint32_t c = 0; c < 3; ++c) {
        TableColumnInfo ci{};
        ci.mask = TCI_HEADER | TCI_WIDTH | TCI_VALUESPEC | TCI_VISIBLE;
        ci.visible = 1;
        ci.width = widths[c];
        ci.spec.type = TCT_STRING;
        PLT_swprintf(ci.header, 128, L"%s", T(headers[c]));
        SendMessageW(t, VSLM_TABLE_SETCOL, c, reinterpret_cast<LPARAM>(&ci));
    }
}

// Channel 0 is A and 1 is B. A device without private state counts as having neither.
bool Installed(const DeviceContext* dev, int channel) {
    const NVDM7State* s = NVDM7_State(const_cast<DeviceContext*>(dev));
    return s && s->installed[channel] != 0;
}

void Build(HWND w, CondWindow& c) {
    DeviceContext* dev = c.dev;
    Child(w, L"Button", T(L"Instructions"), BS_GROUPBOX, 10, 10, 504, 106, -1);
    wchar_t help[1024];
    PLT_swprintf(help, 1024,
                 T(L"1) Preset demanded conductivity Setpoint for used channel and calibration solution. Temperature "
                   L"coefficient can be taken into account (non-zero coefficient).\n2) Fill cell by calibration "
                   L"solution and wait for stability of both signal and temperature.\n3) Press button Calibrate for "
                   L"calibration of demanded conductivity channel.\nIt is possible to load default constant for "
                   L"selected channel by its Default button."));
    Child(w, L"Static", help, SS_LEFT, 18, 36, 488, 66, -1);
    Child(w, L"Button", T(L"Condutivity A"), BS_GROUPBOX, 10, 120, 250, 194, -1);
    Child(w, L"Button", T(L"Condutivity B"), BS_GROUPBOX, 264, 120, 250, 194, -1);
    // The channel choice is looked at once, while the window is being built; bit 0 stands for A
    // and bit 1 for B.
    const uint32_t ch = dev->params[NVDM7_CHANNELS].val.u;
    const struct {
        int setpoint, conductivity, coef, reference, temperature;
    } columns[2] = {{NVDM7_SETPOINT_A, NVDM7_COND_A, NVDM7_TCOEF_A, NVDM7_TREF_A, NVDM7_TEMP_A},
                    {NVDM7_SETPOINT_B, NVDM7_COND_B, NVDM7_TCOEF_B, NVDM7_TREF_B, NVDM7_TEMP_B}};
    // Both channels get the same five boxes, taken from the columns table, with i choosing the
    // side and 5 to 9 the row.
    for (uint32_t i = 0; i < 2; ++i) {
        const auto& col = columns[i];
        DUI_CreateParamControl(w, col.setpoint, dev, DUC_EDIT, nullptr, i, 5);
        DUI_CreateParamControl(w, col.conductivity, dev, DUC_EDIT, nullptr, i, 6);
        DUI_CreateParamControl(w, col.coef, dev, DUC_EDIT, nullptr, i, 7);
        DUI_CreateParamControl(w, col.reference, dev, DUC_EDIT, nullptr, i, 8);
        DUI_CreateParamControl(w, col.temperature, dev, DUC_EDIT, nullptr, i, 9);
        const BOOL installed = Installed(dev, static_cast<int>(i)) ? TRUE : FALSE;
        // The user's inputs need only an installed channel. The ids are the record indexes
        // themselves, which is also how TakeCompensation gets from a control to its parameter.
        for (int id : {col.setpoint, col.coef, col.reference}) EnableWindow(GetDlgItem(w, id), installed);
        // Measured values are refreshed by Tick, so typing into them would have no meaning.
        for (int id : {col.conductivity, col.temperature}) SendDlgItemMessageW(w, id, EM_SETREADONLY, TRUE, 0);
        // Running a sequence needs the channel both chosen and installed. With ch = 1 and both
        // installed, the A buttons work while B's stay grey, though B's setpoint and compensation
        // can still be edited.
        const BOOL buttons = (ch & (1u << i)) && installed ? TRUE : FALSE;
        const int x = i == 0 ? 18 : 272;
        const wchar_t* letter = i == 0 ? L" A" : L" B";
        wchar_t caption[64];
        PLT_swprintf(caption, 64, L"%s%s", T(L"Calibrate"), letter);
        EnableWindow(Child(w, L"Button", caption, WS_TABSTOP, x, 278, 75, 22, i == 0 ? kCalibrateA : kCalibrateB),
                     buttons);
        PLT_swprintf(caption, 64, L"%s%s", T(L"Default"), letter);
        EnableWindow(Child(w, L"Button", caption, WS_TABSTOP, x + 79, 278, 75, 22, i == 0 ? kDefaultA : kDefaultB),
                     buttons);
    }
    Child(w, L"Button", T(L"Info"), BS_GROUPBOX, 10, 318, 504, 128, -1);
    BuildGrid(w, 18, 344, 488, 100, 4);
    // The question mark stands until the first timer tick puts the real state there.
    Child(w, L"Static", L"?", SS_LEFT, 10, 454, 250, 22, kStatusLine);
    Child(w, L"Button", T(L"Close"), WS_TABSTOP, 439, 454, 75, 22, IDCANCEL);
}

// Draws the table from memory alone, without talking to the unit: previous values from the device
// state's calibration, new ones from the last readback.
void Fill(HWND w, CondWindow& c) {
    HWND t = GetDlgItem(w, kGrid);
    const NVDM7State* s = NVDM7_State(c.dev);
    if (!t || !s) return;
    const wchar_t* labels[4] = {L"Setpoint A [mS/cm]", L"Setpoint B [mS/cm]", L"Constant A [cm-1]",
                                L"Constant B [cm-1]"};
    // Rows 0 and 1 are the calibration values of A and B, rows 2 and 3 their cell constants; row
    // 3, for example, reads cellConst[1].
    auto field = [](const NVDM7CalibRecord& r, uint32_t i) { return i < 2 ? r.condValue[i] : r.cellConst[i - 2]; };
    for (uint32_t i = 0; i < 4; ++i) {
        wchar_t prev[64], now[64];
        PLT_swprintf(prev, 64, L"%g", field(s->calibration, i));
        // i % 2 turns a row into its channel. After calibrating only A, rows 0 and 2 show new
        // numbers and rows 1 and 3 keep the dashes.
        if (c.calibrated[i % 2])
            PLT_swprintf(now, 64, L"%g", field(c.read, i));
        else
            PLT_swprintf(now, 64, L"---");
        SetCell(t, 0, i, T(labels[i]));
        SetCell(t, 1, i, prev);
        SetCell(t, 2, i, now);
    }
    SendMessageW(t, VSLM_TABLE_REDRAW, 0, 0);
}

// Shows a passing message that Tick leaves alone until the hold has run out.
void Hold(HWND w, CondWindow& c, const wchar_t* text) {
    c.holdMs = kHoldMs;
    SetDlgItemTextW(w, kStatusLine, T(text));
}

// Runs on each timer message, also while the window is hidden. When the status record reports an
// error, the readings are not refreshed and keep their last values.
void Tick(HWND w, CondWindow& c) {
    DeviceContext* dev = c.dev;
    const wchar_t* text = L"Ready";
    if (dev->params[NVDM7_STATUS].status != 0) {
        ++c.errors;
        text = L"Communication error!";
    } else {
        for (int i : {NVDM7_COND_A, NVDM7_COND_B, NVDM7_TEMP_A, NVDM7_TEMP_B})
            DUI_UpdatePanelControl(w, i, dev, dev->params[i].status);
    }
    // A held message outranks both "Ready" and the error text. The 250 and 251 here are tied to
    // kTimerMs, so change them together.
    if (c.holdMs < 251) {
        c.holdMs = 0;
        SetDlgItemTextW(w, kStatusLine, T(text));
    } else {
        c.holdMs -= 250;
    }
}

// A sequence of several exchanges in calibration mode; the link's lock keeps
// the worker's own exchanges out of it.
template <typename Sequence>
int Locked(DeviceContext* dev, Sequence run) {
    SLNK_Enter(dev);
    const int r = run();
    SLNK_Leave(dev);
    return r;
}

// Common end of both sequences. It is called after the sequence has given up the lock, so the beep
// takes it afresh. The readback follows success and failure alike, and after a failure it waits
// until the user has dismissed the message box.
void Finish(HWND w, CondWindow& c, int channel, int result, const wchar_t* failure) {
    if (result == 0) {
        c.calibrated[channel] = 1;
        c.failed = 0;
        Locked(c.dev, [&] { return NVDM7_Beep(c.dev, 2); });
    } else {
        c.failed = 1;
        DEV_MessageBox(w, T(failure), TR_GetTextW(L"Error"), L"VIVO7000_calib", MB_OK | MB_ICONERROR);
    }
    SendMessageW(w, CALM_READBACK, 0, 0);
}

// A compensation value typed in: kept as the method's value and written.
void TakeCompensation(HWND w, CondWindow& c, int index) {
    wchar_t text[64] = {};
    GetDlgItemTextW(w, index, text, 64);
    wchar_t* end = nullptr;
    const double v = std::wcstod(text, &end);
    ParamRecord& rec = c.dev->params[index];
    // Losing focus without an edit also leads here, so an unchanged value must not mark the method
    // modified or cause a write: "25.0" over a stored 25 differs by 0 and stops. An empty box or
    // text that does not start with a number is ignored too.
    if (end == text || std::fabs(v - rec.val.d) < 2.220446e-16) return;
    ParamValue value{};
    value.d = v;
    DEV_CopyValueToPreset(&rec, &value);
    DEV_NotifyMethodModified(c.dev);
    // The write is queued and not waited for; its outcome arrives as kWriteDone and appears on the
    // status line.
    DEV_PostWrite(c.dev, c.dev->ops.OpWrite, index, &value, w, kWriteDone);
}

}  // namespace

INT_PTR NVDM7_CondCalibDlgProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    CondWindow* c = Of(w);
    switch (message) {
        case WM_INITDIALOG: {
            auto* dev = reinterpret_cast<DeviceContext*>(lParam);
            // Both early exits happen before any state is attached, so the WM_DESTROY that follows
            // finds c null and has no controls to release.
            if (!dev || !NVDM7_State(dev)) {
                EndDialog(w, -1);
                return TRUE;
            }
            c = new (std::nothrow) CondWindow;
            if (!c) {
                EndDialog(w, -2);
                return TRUE;
            }
            c->dev = dev;
            // Must precede the CALM_READBACK below: that message re-enters this procedure, which
            // looks the state up again and would drop the message without it.
            SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
            RECT client{0, 0, 514, 478};
            // 514 by 478 is the client area Build lays its controls out in; the frame of the
            // window's style is added on top. Scaling and centring come after, when the controls
            // exist.
            AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)), FALSE, 0);
            SetWindowPos(w, nullptr, 0, 0, client.right - client.left, client.bottom - client.top, SWP_NOZORDER);
            Build(w, *c);
            UTL_ScaleDialogToDpi(w);
            UTL_CenterOnMonitor(w);
            SetFocus(GetDlgItem(w, IDCANCEL));
            SendMessageW(w, CALM_READBACK, 0, 0);
            SetTimer(w, kTimer, kTimerMs, nullptr);
            // FALSE tells the dialog manager to leave the focus on the Close button, where it was
            // just set.
            return FALSE;
        }
        case WM_DESTROY:
            KillTimer(w, kTimer);
            // The child windows still exist during the parent's WM_DESTROY, so their parameter
            // controls can be released here, while c still holds the device.
            if (c) DUI_ReleaseControls(w, c->dev);
            // Cleared so that notifications from children destroyed later find no state and stop
            // at the null check below.
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            delete c;
            return FALSE;
        default: break;
    }
    if (!c) return FALSE;
    switch (message) {
        case WM_TIMER:
            if (wParam == kTimer) Tick(w, *c);
            return TRUE;
        // Reads the registers under the lock, then has the table redrawn; CALM_FILL can also be
        // sent alone when no exchange is wanted.
        case CALM_READBACK:
            Locked(c->dev, [&] { return NVDM7_ReadCalibration(c->dev, &c->read); });
            SendMessageW(w, CALM_FILL, 0, 0);
            return TRUE;
        case CALM_FILL: Fill(w, *c); return TRUE;
        case CALM_CALIBRATE: {
            const int channel = wParam ? 1 : 0;
            // Setpoints are outside the kill-focus range handled under WM_COMMAND, so the box's
            // value is taken over here, before the sequence that needs it.
            DUI_ReadParamValue(w, channel ? NVDM7_SETPOINT_B : NVDM7_SETPOINT_A, c->dev);
            const int r = Locked(c->dev, [&] { return NVDM7_CalibrateCond(c->dev, channel); });
            Finish(w, *c, channel, r, L"Calibration conductivity failed!");
            return TRUE;
        }
        case CALM_DEFAULT: {
            const int channel = wParam ? 1 : 0;
            // No setpoint is fetched first, unlike in CALM_CALIBRATE, since the default sequence
            // does not start from the user's value.
            const int r = Locked(c->dev, [&] { return NVDM7_CalibrateCondDefault(c->dev, channel); });
            Finish(w, *c, channel, r, L"Default calibration conductivity failed!");
            return TRUE;
        }
        case kWriteDone:
            Hold(w, *c, lParam == 0 ? L"Done" : lParam == 1 ? L"Undone" : L"Communication error!");
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // The four compensation records are consecutive, 21 to 24, so a range test covers both
            // channels; renumbering them would break it.
            if (HIWORD(wParam) == EN_KILLFOCUS && id >= NVDM7_TREF_A && id <= NVDM7_TCOEF_B) {
                TakeCompensation(w, *c, id);
                return TRUE;
            }
            switch (id) {
                case kCalibrateA: SendMessageW(w, CALM_CALIBRATE, 0, 0); return TRUE;
                case kCalibrateB: SendMessageW(w, CALM_CALIBRATE, 1, 0); return TRUE;
                case kDefaultA: SendMessageW(w, CALM_DEFAULT, 0, 0); return TRUE;
                case kDefaultB: SendMessageW(w, CALM_DEFAULT, 1, 0); return TRUE;
                // Reached by the Close button and, through the dialog manager, by Esc. Hiding
                // keeps the state, the timer and the new values until the window is destroyed.
                case IDCANCEL: ShowWindow(w, SW_HIDE); return TRUE;
                default: return FALSE;
            }
        }
        case WM_CLOSE: ShowWindow(w, SW_HIDE); return TRUE;
        default: return FALSE;
    }
}

#endif
