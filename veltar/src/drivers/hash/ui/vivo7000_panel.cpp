// The VIVO7000's on-line panel: the settings that may change in a run, the
// state with its fault sets decoded, the measured values of the chosen
// channels, the actions, the decode buttons, the device report and the
// calibration windows (made hidden with the panel, destroyed with it). The reader thread keeps the
// records; the panel shows them, and when the unit's status lines have
// stopped it switches the streams on again on every tick.
#include "drivers/hash/vivo7000.h"

#if VELTAR_DRIVER_PAGES

#include <atomic>
#include <cwchar>
#include <initializer_list>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/stream_texts.h"
#include "drivers/hash/ui/stream_panel.h"
#include "foundation/clock.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"

namespace {

constexpr int kReport = 5101, kDecodeErrors = 5102, kDecodeWarnings = 5103, kCondCal = 5107, kPhCal = 5108;
// In milliseconds, compared with the age of the last status line.
constexpr double kStaleMs = 2500;
constexpr uint32_t kSubscribed = 7;  // streams S, X and Y

// The windows the panel shows and destroys with itself.
struct PanelState {
    // Borrowed: the panel deletes this structure but not the device.
    DeviceContext* dev;
    HWND report;
    // Stays null when neither conductivity channel is chosen, as phCalib does without the pH
    // channel.
    HWND condCalib;
    HWND phCalib;
};

PanelState* StateOf(HWND panel) { return reinterpret_cast<PanelState*>(GetWindowLongPtrW(panel, GWLP_USERDATA)); }

// Gives null before WM_INITDIALOG has stored the state and after WM_DESTROY has cleared it;
// messages do arrive at both times.
DeviceContext* PanelDevice(HWND panel) {
    const PanelState* p = StateOf(panel);
    return p ? p->dev : nullptr;
}

const wchar_t* Tr(const wchar_t* english) { return TR_TranslateDevText(english); }

// Lays the panel out from the channel bits: 0x1 and 0x2 are conductivity A and B, 0x4 is pH, and
// 0x8, 0x10 and 0x20 are their temperatures. The bits are read once, so the set of controls stays
// as it was when the panel was made.
void Build(HWND panel, DeviceContext* dev) {
    const uint32_t ch = dev->params[NVDM7_CHANNELS].val.u;
    DUI_CreatePanelGroup(panel, 0, Tr(L"Adjustable parameters"), 0, 5);
    uint32_t row = 0;
    // The row advances just for controls that are made, so absent channels leave no gaps. With
    // both conductivity channels and pH the five rows of the group are full.
    DUI_CreatePanelControl(panel, NVDM7_COND_RATE, dev, row++);
    if (ch & 0x1) DUI_CreatePanelControl(panel, NVDM7_TC_A, dev, row++);
    if (ch & 0x2) DUI_CreatePanelControl(panel, NVDM7_TC_B, dev, row++);
    if (ch & 0x4) {
        DUI_CreatePanelControl(panel, NVDM7_PH_RATE, dev, row++);
        DUI_CreatePanelControl(panel, NVDM7_TC_PH, dev, row++);
    }
    DUI_CreatePanelGroup(panel, 0, Tr(L"Status parameters"), DUI_PANEL_RIGHT | 0, 5);
    DUI_CreatePanelControl(panel, NVDM7_STATUS, dev, DUI_PANEL_RIGHT | 0);
    DUI_CreatePanelControl(panel, NVDM7_ERRORS, dev, DUI_PANEL_RIGHT | 1);
    DUI_AddBitsTooltip(panel, NVDM7_ERRORS, 1, NVDM7_ErrorText);
    DUI_CreatePanelControl(panel, NVDM7_WARNINGS, dev, DUI_PANEL_RIGHT | 2);
    DUI_AddBitsTooltip(panel, NVDM7_WARNINGS, 1, NVDM7_WarningText);
    DUI_CreatePanelControl(panel, NVDM7_FLAGS, dev, DUI_PANEL_RIGHT | 3);
    DUI_CreatePanelControl(panel, NVDM7_DEVICE_TIME, dev, DUI_PANEL_RIGHT | 4);
    struct Pair {
        uint32_t leftBit, rightBit;
        int left, right;
    };
    const Pair pairs[] = {{0x1, 0x8, NVDM7_COND_A, NVDM7_TEMP_A},
                          {0x2, 0x10, NVDM7_COND_B, NVDM7_TEMP_B},
                          {0x4, 0x20, NVDM7_PH, NVDM7_TEMP_P}};
    int n = 0;
    // A pair gets a row when either half is chosen. For channels 0x0C, temperature A and pH, n is
    // 2: the measured values take rows 7 and 8, bottom becomes 11 and the advanced buttons start
    // at 14.
    for (const Pair& p : pairs) n += (ch & (p.leftBit | p.rightBit)) ? 1 : 0;
    DUI_CreatePanelGroup(panel, 0, Tr(L"Measure parameters"), DUI_PANEL_FULL | 7, n);
    uint32_t at = 7;
    for (const Pair& p : pairs) {
        if (!(ch & (p.leftBit | p.rightBit))) continue;
        // A half that is not chosen leaves its side of the row empty, so a value keeps its column:
        // main values left, temperatures right.
        if (ch & p.leftBit) DUI_CreatePanelControl(panel, p.left, dev, at);
        if (ch & p.rightBit) DUI_CreatePanelControl(panel, p.right, dev, DUI_PANEL_RIGHT | at);
        ++at;
    }
    const auto bottom = static_cast<uint32_t>(9 + n);
    DUI_CreateOperationBox(panel, dev, bottom);
    // Selects the second entry of the operation list at the start.
    SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_SETCURSEL, 1, 0);
    DUI_CreatePanelGroup(panel, 0, Tr(L"Calibration buttons"), DUI_PANEL_RIGHT | bottom, 1);
    DUI_CreatePanelButton(panel, kCondCal, L"Cond. Calibration", 0, 2, DUI_PANEL_RIGHT | bottom, 0);
    DUI_CreatePanelButton(panel, kPhCal, L"pH Calibration", 1, 2, DUI_PANEL_RIGHT | bottom, 0);
    DUI_CreatePanelGroup(panel, 0, Tr(L"Advanced buttons"), DUI_PANEL_FULL | (bottom + 3), 1);
    DUI_CreatePanelButton(panel, kDecodeErrors, L"Decode errors", 0, 4, DUI_PANEL_FULL | (bottom + 3), 0);
    DUI_CreatePanelButton(panel, kDecodeWarnings, L"Decode warnings", 1, 4, DUI_PANEL_FULL | (bottom + 3), 0);
    DUI_CreatePanelButton(panel, kReport, L"Device report", 3, 4, DUI_PANEL_FULL | (bottom + 3), 0);
}

// The window is owned by the device's notify window and not by the panel, so the panel has to
// destroy it itself. No WS_VISIBLE is passed; ShowAsIs brings the window up later. The device goes
// along as the dialog parameter.
HWND MakeWindow(DeviceContext* dev, const wchar_t* title, DWORD style, int cx, int cy, DLGPROC proc) {
    wchar_t items[4][DEV_ID_LEN] = {};
    DRV_CopyIdFields(dev, items[0], items[1], items[2], items[3]);
    wchar_t caption[260];
    PLT_swprintf(caption, 260, L"%s (SN %s)", Tr(title), items[3]);
    return UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, style, caption, 0, 0, cx, cy, proc,
                                    reinterpret_cast<LPARAM>(dev));
}

// Place, size and stacking order stay as the user left them. A null handle, as for a calibration
// window that was not made, is ignored.
void ShowAsIs(HWND w) {
    if (w) SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
}

// The state, the fault sets as lists of their codes, and the flags.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t status) {
    const ParamRecord* p = dev->params;
    HWND state = GetDlgItem(panel, NVDM7_STATUS);
    DUI_SetControlStatus(state, status);
    HASH_SetTextWhenDiffers(state, NVDM7_StateText(static_cast<int>(DRV_PeekWord(&p[NVDM7_STATUS])), false));
    const struct {
        int record;
        // Sizes of the fault sets: 4 bytes give 32 possible errors, 2 bytes give 16 warnings.
        size_t bytes;
    } sets[] = {{NVDM7_ERRORS, 4}, {NVDM7_WARNINGS, 2}};
    for (const auto& s : sets) {
        HWND control = GetDlgItem(panel, s.record);
        DUI_SetControlStatus(control, status);
        const auto* bytes = static_cast<const uint8_t*>(p[s.record].val.blob.data);
        // Without a blob of sufficient length the old text stays, though the control already shows
        // the new status.
        if (!bytes || p[s.record].val.blob.len < s.bytes) continue;
        uint8_t copy[4] = {};
        // The reader thread may be writing these bytes, so they are loaded atomically into a
        // private copy and the text is made from that. The const_cast is there because atomic_ref
        // wants a non-const object; nothing is written through it.
        for (size_t i = 0; i < s.bytes; ++i)
            copy[i] = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(bytes[i])).load(std::memory_order_relaxed);
        wchar_t text[64];
        NVDM7_BitListText(copy, s.bytes, text, 64, 5);
        HASH_SetTextWhenDiffers(control, text);
    }
    DUI_UpdatePanelControl(panel, NVDM7_FLAGS, dev, DRV_PeekStatus(&p[NVDM7_FLAGS]));
}

// Goes through the panel's own message rather than to the control, so the grouping in
// DUIM_UPDATECONTROL applies: NVDM7_COND_A refreshes the whole run of measured values.
void Refresh(HWND panel, DeviceContext* dev, int index) {
    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                 static_cast<LPARAM>(DRV_PeekStatus(&dev->params[index])));
}

// Spreads the work over three ticks: the measured values on ticks 0, 3, 6 and so on, the device
// time on 2, 5, 8, and the status on every one.
void Tick(HWND panel, DeviceContext* dev) {
    const int t = dev->panelTicks;
    if (t % 3 == 0) Refresh(panel, dev, NVDM7_COND_A);
    if (t % 3 == 2) Refresh(panel, dev, NVDM7_DEVICE_TIME);
    Refresh(panel, dev, NVDM7_STATUS);
    // A unit that stopped sending status lines (it left remote, or its
    // streams were switched off) is subscribed again.
    if (NVDM7State* s = NVDM7_State(dev)) {
        // The time is shared with the reader thread, hence the atomic load.
        const double last = std::atomic_ref<double>(s->statusTime).load(std::memory_order_relaxed);
        // With the last line at 10000 ms, a tick at 12500 does nothing and one at 12600 asks for
        // the streams. The request is repeated on later ticks until a new status line moves
        // statusTime forward.
        if (CLK_NowMs() - last > kStaleMs) {
            ParamValue v{};
            v.u = kSubscribed;
            DEV_PostWrite(dev, dev->ops.OpWrite, NVDM7_SUBS, &v, nullptr, 0);
        }
    }
    dev->panelTicks = t + 1;
}

}  // namespace

// Null for a null panel and for one whose state is not yet set or already gone; the two functions
// below answer likewise, and also give null when their window was not made.
HWND NVDM7_PanelReportWindow(HWND panel) {
    const PanelState* p = panel ? StateOf(panel) : nullptr;
    return p ? p->report : nullptr;
}

HWND NVDM7_PanelCondCalibWindow(HWND panel) {
    const PanelState* p = panel ? StateOf(panel) : nullptr;
    return p ? p->condCalib : nullptr;
}

HWND NVDM7_PanelPhCalibWindow(HWND panel) {
    const PanelState* p = panel ? StateOf(panel) : nullptr;
    return p ? p->phCalib : nullptr;
}

INT_PTR NVDM7_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            NVDM7State* s = NVDM7_State(dev);
            // No state is made for a device without driver state, so the one test below covers
            // that case and a failed allocation.
            auto* state = s ? new (std::nothrow) PanelState{dev, nullptr, nullptr, nullptr} : nullptr;
            if (!state) {
                EndDialog(panel, -1);
                return TRUE;
            }
            // Stored before Build, because messages that reach the panel while its controls are
            // made find the device through this pointer.
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
            s->panelWindow = panel;
            Build(panel, dev);
            state->report = MakeWindow(dev, L"Device report", WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX,
                                       400, 300, NVDM7_ReportWndProc);
            // The same masks decide in OCM_ENABLE whether the calibration buttons can be pressed;
            // keep the two in step, or a button could be live with no window behind it.
            if (dev->params[NVDM7_CHANNELS].val.u & 0x3)
                state->condCalib = MakeWindow(dev, L"Conductivity calibration", WS_CAPTION | WS_SYSMENU, 763, 265,
                                              NVDM7_CondCalibDlgProc);
            if (dev->params[NVDM7_CHANNELS].val.u & 0x4)
                state->phCalib = MakeWindow(dev, L"pH calibration", WS_CAPTION | WS_SYSMENU, 763, 265,
                                            NVDM7_PhCalibDlgProc);
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            // Sent after the common set-up so that the buttons made in Build get their first
            // enabled state.
            SendMessageW(panel, OCM_ENABLE, 0, 0);
            return r;
        }
        case OCM_ENABLE: {
            // The common code goes first and the lines below override it: decoding errors is
            // enabled regardless, and calibration where its channel is chosen.
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            if (!NVDM7_State(dev)) return r;
            const uint32_t ch = dev->params[NVDM7_CHANNELS].val.u;
            EnableWindow(GetDlgItem(panel, kDecodeErrors), TRUE);
            EnableWindow(GetDlgItem(panel, kCondCal), (ch & 0x3) ? TRUE : FALSE);
            EnableWindow(GetDlgItem(panel, kPhCal), (ch & 0x4) ? TRUE : FALSE);
            return r;
        }
        case WM_TIMER:
            // Timers 1 and 2 both drive the tick; other timer ids go to the common code.
            if (!NVDM7_State(dev) || (wParam != 1 && wParam != 2)) break;
            Tick(panel, dev);
            return 1;
        case DUIM_UPDATECONTROL: {
            if (!NVDM7_State(dev)) break;
            const int index = static_cast<int>(wParam);
            if (index == NVDM7_STATUS) {
                // Here lParam carries the record's status, as Refresh packed it.
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                return 1;
            }
            if (index == NVDM7_COND_A) {
                // Relies on the measured records standing together from NVDM7_COND_A to
                // NVDM7_TEMP_P. Values of channels that are not chosen are in the range too,
                // though Build made no controls for them.
                for (int i = NVDM7_COND_A; i <= NVDM7_TEMP_P; ++i)
                    DUI_UpdatePanelControl(panel, i, dev, DRV_PeekStatus(&dev->params[i]));
                return 1;
            }
            // One message for NVDM7_TC_A stands for the whole run of records up to NVDM7_TC_PH.
            if (index == NVDM7_TC_A) {
                for (int i = NVDM7_TC_A; i <= NVDM7_TC_PH; ++i)
                    DUI_UpdatePanelControl(panel, i, dev, dev->params[i].status);
                return 1;
            }
            break;
        }
        case OCM_RUNSTARTED:
            // Asks for the device time when a run starts, then leaves the message to the common
            // code as well.
            if (NVDM7_State(dev)) DEV_PostRead(dev, dev->ops.OpRead, NVDM7_DEVICE_TIME, nullptr, 0);
            break;
        case WM_COMMAND: {
            if (!NVDM7_State(dev)) break;
            const int id = LOWORD(wParam);
            if (id == kReport || id == kCondCal || id == kPhCal) {
                const PanelState* p = StateOf(panel);
                ShowAsIs(id == kReport ? p->report : id == kCondCal ? p->condCalib : p->phCalib);
                return 1;
            }
            if (id == kDecodeErrors) {
                // The byte count has to match the one ShowStatus uses for the same record, as it
                // does for the warnings below.
                HASH_ShowFaultSet(panel, dev, NVDM7_ERRORS, 4, L"Errors", NVDM7_ErrorText, NVDM7_ShowBitsBox);
                return 1;
            }
            if (id == kDecodeWarnings) {
                HASH_ShowFaultSet(panel, dev, NVDM7_WARNINGS, 2, L"Warnings", NVDM7_WarningText, NVDM7_ShowBitsBox);
                return 1;
            }
            if (id == NVDM7_TC_PH && HIWORD(wParam) == CBN_SELCHANGE && lParam) {
                HWND list = reinterpret_cast<HWND>(lParam);
                // Index 0 or no selection becomes 1, as on the settings page. Here the message
                // goes on to the common code afterwards, which then finds the corrected choice in
                // the list.
                if (SendMessageW(list, CB_GETCURSEL, 0, 0) < 1) SendMessageW(list, CB_SETCURSEL, 1, 0);
            }
            break;
        }
        // Swallowed, so a close request does not end the panel; its clean-up runs from WM_DESTROY.
        case WM_CLOSE: return 1;
        case WM_DESTROY: {
            if (NVDM7State* s = NVDM7_State(dev)) s->panelWindow = nullptr;
            PanelState* state = StateOf(panel);
            // A panel whose set-up failed has no state and owns no windows, so the common code
            // alone handles its end.
            if (!state) break;
            for (HWND owned : {state->report, state->condCalib, state->phCalib})
                if (IsWindow(owned)) DestroyWindow(owned);
            // The common code runs while the state still exists, since messages it causes may look
            // the device up. The pointer is then cleared before the delete, so that later ones
            // such as WM_NCDESTROY find null and not freed memory.
            const INT_PTR r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            delete state;
            return r;
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
