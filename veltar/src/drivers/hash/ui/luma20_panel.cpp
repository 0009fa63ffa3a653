// The LUMA20's on-line panel: the settings that may change in a run, the
// state with its fault sets decoded, the absorbance with its overflow marks
// and the intensities of each channel, the actions, the decode and "Clear
// errors" buttons. The reader thread keeps the records; the panel shows
// them. It alone asks for the absorbance stream: while the unit measures
// and says the stream is off, every tick asks again, and when the status
// lines have stopped it subscribes them again.
#include "drivers/hash/luma20.h"

#if VELTAR_DRIVER_PAGES

#include <atomic>
#include <cwchar>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/stream_texts.h"
#include "drivers/hash/ui/stream_panel.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"

namespace {

// These ids share the panel with record controls, whose ids are their record indexes, so they are
// kept well above them.
constexpr int kReport = 5101, kDecodeErrors = 5102, kDecodeWarnings = 5103, kClearErrors = 5104;
// Status lines count as stopped after two and a half seconds without one.
constexpr double kStaleMs = 2500;
constexpr uint32_t kStatusOnly = 1;
// 257 is 256 + 1: it still contains the 1 of kStatusOnly, so asking for the absorbance doesn't
// give up the status lines.
constexpr uint32_t kStatusAndAbsorbance = 257;
constexpr uint32_t kMeasuring = 2;
constexpr uint32_t kRemoteOutput = 6;
constexpr uint32_t kDropLevel = 2;

// One per open panel, allocated in WM_INITDIALOG, reached through the window's user data and
// deleted in WM_DESTROY. "text" is a scratch buffer that ShowStatus and ShowAbsorbance overwrite
// in turn, so its content is good only until the next formatting. "report" belongs to the panel
// and is destroyed with it.
struct PanelState {
    DeviceContext* dev;
    wchar_t text[260];
    HWND report;
};

// Null before WM_INITDIALOG has stored the state and again once WM_DESTROY has cleared it.
PanelState* StateOf(HWND panel) { return reinterpret_cast<PanelState*>(GetWindowLongPtrW(panel, GWLP_USERDATA)); }

DeviceContext* PanelDevice(HWND panel) {
    const PanelState* p = StateOf(panel);
    return p ? p->dev : nullptr;
}

const wchar_t* Tr(const wchar_t* english) { return TR_TranslateDevText(english); }

void Build(HWND panel, DeviceContext* dev) {
    DUI_CreatePanelGroup(panel, 0, Tr(L"Adjustable parameters"), 0, 6);
    // The position in the list is the row, here and in the right-hand list. Adding a record means
    // raising the loop limit and the row count of the group as well.
    const int left[] = {LUMA20_LEDS, LUMA20_SAMPLE_RATE, LUMA20_REJECTION, LUMA20_TIME_CONSTANT, LUMA20_UIO_CONFIG,
                        LUMA20_DIGITAL_OUT};
    for (uint32_t row = 0; row < 6; ++row) DUI_CreatePanelControl(panel, left[row], dev, row);
    DUI_CreatePanelGroup(panel, 0, Tr(L"Status parameters"), DUI_PANEL_RIGHT | 0, 6);
    const int right[] = {LUMA20_STATUS, LUMA20_ERRORS, LUMA20_WARNINGS, LUMA20_LEDS_LIFE, LUMA20_UIO_STATE, LUMA20_FLAGS};
    for (uint32_t row = 0; row < 6; ++row) DUI_CreatePanelControl(panel, right[row], dev, DUI_PANEL_RIGHT | row);
    DUI_AddBitsTooltip(panel, LUMA20_ERRORS, 1, LUMA20_ErrorText);
    DUI_AddBitsTooltip(panel, LUMA20_WARNINGS, 1, LUMA20_WarningText);
    const uint32_t channels = static_cast<uint32_t>(LUMA20_Channels(dev));
    // Two rows per channel from row 8: the second channel uses rows 10 and 11, the wavelength and
    // one intensity above, the absorbance and the other intensity below.
    DUI_CreatePanelGroup(panel, 0, Tr(L"Measure parameters"), DUI_PANEL_FULL | 8, static_cast<int>(2 * channels));
    for (uint32_t k = 0; k < channels; ++k) {
        const uint32_t row = 8 + 2 * k;
        const int ch = static_cast<int>(k);
        // Adding the channel number works only while the second channel's record directly follows
        // the first's in each of these four kinds.
        DUI_CreatePanelControl(panel, LUMA20_WL_A + ch, dev, row);
        DUI_CreatePanelControl(panel, LUMA20_INT_AR + ch, dev, DUI_PANEL_RIGHT | row);
        DUI_CreatePanelControl(panel, LUMA20_ABS_A + ch, dev, row + 1);
        DUI_CreatePanelControl(panel, LUMA20_INT_AM + ch, dev, DUI_PANEL_RIGHT | (row + 1));
    }
    // The measured values end at row 11 with two channels and at row 9 with one, so the boxes
    // below start at 14 or 12.
    const uint32_t r = channels == 2 ? 14 : 12;
    DUI_CreateOperationBox(panel, dev, r);
    // Clears the selection, so no operation is chosen until the user picks one.
    SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    DUI_CreatePanelGroup(panel, 0, L"Advanced buttons", DUI_PANEL_RIGHT | r, 2);
    DUI_CreatePanelButton(panel, kDecodeErrors, L"Decode errors", 0, 2, DUI_PANEL_RIGHT | r, 0);
    DUI_CreatePanelButton(panel, kReport, L"Device report", 1, 2, DUI_PANEL_RIGHT | r, 0);
    DUI_CreatePanelButton(panel, kDecodeWarnings, L"Decode warnings", 0, 2, DUI_PANEL_RIGHT | (r + 1), 0);
    DUI_CreatePanelButton(panel, kClearErrors, L"Clear errors", 1, 2, DUI_PANEL_RIGHT | (r + 1), 0);
}

// Goes through the panel procedure, so a record with a display of its own gets it, and one index
// may redraw several controls. Update below draws a single record directly. The DUIM_UPDATECONTROL
// handler must use Update, since a Refresh of the same index there would call itself without end.
void Refresh(HWND panel, DeviceContext* dev, int index) {
    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                 static_cast<LPARAM>(DRV_PeekStatus(&dev->params[index])));
}

void Update(HWND panel, DeviceContext* dev, int index) {
    DUI_UpdatePanelControl(panel, index, dev, DRV_PeekStatus(&dev->params[index]));
}

// The state by name, the fault sets as lists of their codes, the line and
// the flags.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t status) {
    PanelState* state = StateOf(panel);
    const ParamRecord* p = dev->params;
    HWND control = GetDlgItem(panel, LUMA20_STATUS);
    DUI_SetControlStatus(control, status);
    // The shown text is replaced only when it differs, which avoids flicker as this runs on every
    // tick.
    HASH_SetTextWhenDiffers(control, LUMA20_StateText(DRV_PeekWord(&p[LUMA20_STATUS])));
    Update(panel, dev, LUMA20_LEDS);
    const struct {
        int record;
        size_t bytes;
    } sets[] = {{LUMA20_ERRORS, 6}, {LUMA20_WARNINGS, 2}};
    for (const auto& s : sets) {
        HWND c = GetDlgItem(panel, s.record);
        // The fault sets take the status passed in for the state, not one of their own.
        DUI_SetControlStatus(c, status);
        const auto* bytes = static_cast<const uint8_t*>(p[s.record].val.blob.data);
        // A missing or too short block leaves the old text standing.
        if (!bytes || p[s.record].val.blob.len < s.bytes) continue;
        uint8_t copy[6] = {};
        // The reader thread may be writing at the same moment. Each byte is loaded whole, but the
        // set can mix old and new bytes; the next tick draws it again.
        for (size_t i = 0; i < s.bytes; ++i)
            copy[i] = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(bytes[i])).load(std::memory_order_relaxed);
        LUMA20_BitListText(copy, s.bytes, state->text, std::size(state->text), 5);
        HASH_SetTextWhenDiffers(c, state->text);
    }
    Update(panel, dev, LUMA20_UIO_STATE);
    Update(panel, dev, LUMA20_DIGITAL_OUT);
    HWND flags = GetDlgItem(panel, LUMA20_FLAGS);
    DUI_SetControlStatus(flags, DRV_PeekStatus(&p[LUMA20_FLAGS]));
    // Padded to four hex digits: 18 appears as 0x0012.
    PLT_swprintf(state->text, std::size(state->text), L"0x%04X", DRV_PeekWord(&p[LUMA20_FLAGS]));
    HASH_SetTextWhenDiffers(flags, state->text);
}

// The absorbance with the record's display conversion, and the overflow,
// underflow or converter mark of its channel.
void ShowAbsorbance(HWND panel, DeviceContext* dev) {
    static const wchar_t* const kMarks[4] = {L"", L"OVF", L"UNF", L"ADC"};
    PanelState* state = StateOf(panel);
    const LumaState* s = LUMA20_State(dev);
    // Without the driver state the flags are 0 and no mark is shown.
    const uint32_t flags = s ? std::atomic_ref<const uint32_t>(s->absFlags).load(std::memory_order_relaxed) : 0;
    for (int k = 0; k < 2; ++k) {
        const ParamRecord& rec = dev->params[LUMA20_ABS_A + k];
        HWND c = GetDlgItem(panel, LUMA20_ABS_A + k);
        // The second channel has no control when Build made only one.
        if (!c) continue;
        DUI_SetControlStatus(c, DRV_PeekStatus(&rec));
        double value = DRV_PeekValue(&rec);
        // The value is scaled first, then the decimals are adapted to the same record, so that
        // number and precision belong to the same unit.
        DEV_ScaleToDisplay(&rec, &value);
        int decimals = static_cast<int>(DPF_GETDECIMALS(rec.flags));
        DEV_AdjustDecimals(&rec, &decimals);
        // Each channel has two bits, the first channel the lowest. Flags of 9 (binary 1001) give
        // 1, "OVF", for the first channel and 9 >> 2 = 2, "UNF", for the second; a 0 leaves the
        // number alone.
        const uint32_t mark = (flags >> (2 * k)) & 3;
        PLT_swprintf(state->text, std::size(state->text), L"%.*f%s%s", decimals, value, mark ? L" " : L"",
                     kMarks[mark]);
        HASH_SetTextWhenDiffers(c, state->text);
    }
}

// Spreads the redrawing over three ticks: wavelengths on one, lamp life and settings on the next,
// absorbance and intensities on the third. The state, which brings the fault sets, I/O line and
// flags with it, is drawn on every tick.
void Tick(HWND panel, DeviceContext* dev, LumaState* s) {
    const int t = dev->panelTicks;
    if (t % 3 == 1) Refresh(panel, dev, LUMA20_WL_A);
    if (t % 3 == 2)
        for (int i : {LUMA20_LEDS_LIFE, LUMA20_SAMPLE_RATE, LUMA20_REJECTION, LUMA20_TIME_CONSTANT}) Update(panel, dev, i);
    if (t % 3 == 0) {
        Refresh(panel, dev, LUMA20_ABS_A);
        Refresh(panel, dev, LUMA20_INT_AM);
    }
    Refresh(panel, dev, LUMA20_STATUS);
    // Written outside this thread, so it is loaded atomically, like the records.
    const double last = std::atomic_ref<double>(s->statusTime).load(std::memory_order_relaxed);
    ParamValue v{};
    // Tested before the absorbance, because without fresh status lines the recorded state can't be
    // relied on. At most one subscription is posted per tick, and it is repeated on each tick
    // until the condition is gone. With no window given, no result message is asked for.
    if (CLK_NowMs() - last > kStaleMs) {
        v.u = kStatusOnly;
        DEV_PostWrite(dev, dev->ops.OpWrite, LUMA20_SUBS, &v, nullptr, 0);
    } else if (LUMA20_AbsStreamOn(s) == 0 && DRV_PeekWord(&dev->params[LUMA20_STATUS]) == kMeasuring) {
        v.u = kStatusAndAbsorbance;
        DEV_PostWrite(dev, dev->ops.OpWrite, LUMA20_SUBS, &v, nullptr, 0);
    }
    // The counter is kept in the device and not in the panel state, so the three-tick cycle
    // depends on the device record alone.
    dev->panelTicks = t + 1;
}

}  // namespace

// Null for a null panel, for one whose state isn't stored and for one whose report window wasn't
// made.
HWND LUMA20_PanelReportWindow(HWND panel) {
    const PanelState* p = panel ? StateOf(panel) : nullptr;
    return p ? p->report : nullptr;
}

INT_PTR LUMA20_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    LumaState* s = LUMA20_State(dev);
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            // The lookup at the top found no device for this message, so the state is fetched
            // again with the device from lParam.
            s = LUMA20_State(dev);
            auto* state = s ? new (std::nothrow) PanelState{dev, {}, nullptr} : nullptr;
            if (!state) {
                // Without driver state or memory the dialog ends at once with -1, and WM_DESTROY
                // then finds no panel state to release.
                EndDialog(panel, -1);
                return TRUE;
            }
            // Must come before Build and ShowStatus: the latter writes into the state's text
            // buffer, and messages sent while controls are created look up the device through it.
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
            s->panelWindow = panel;
            Build(panel, dev);
            state->report = LUMA20_MakeReportWindow(dev);
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            ShowStatus(panel, dev, DRV_PeekStatus(&dev->params[LUMA20_STATUS]));
            // Sent once all controls exist. It passes through the case below, so "Decode errors"
            // is enabled from the start.
            SendMessageW(panel, OCM_ENABLE, 0, 0);
            return r;
        }
        case OCM_ENABLE: {
            // The common procedure sets the enabled states first; "Decode errors" is then switched
            // on again whatever it chose.
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            if (s) EnableWindow(GetDlgItem(panel, kDecodeErrors), TRUE);
            return r;
        }
        case WM_TIMER:
            // Timers 1 and 2 both drive Tick and advance the same counter; other timers go to the
            // common procedure.
            if (!s || (wParam != 1 && wParam != 2)) break;
            Tick(panel, dev, s);
            return 1;
        case DUIM_UPDATECONTROL: {
            if (!s) break;
            switch (static_cast<int>(wParam)) {
                case LUMA20_STATUS: ShowStatus(panel, dev, static_cast<uint32_t>(lParam)); return 1;
                // One index stands for both wavelengths, as LUMA20_INT_AM below stands for the
                // whole range of intensities. Tick therefore refreshes just one of each.
                case LUMA20_WL_A:
                    Update(panel, dev, LUMA20_WL_A);
                    Update(panel, dev, LUMA20_WL_B);
                    return 1;
                case LUMA20_ABS_A: ShowAbsorbance(panel, dev); return 1;
                case LUMA20_INT_AM:
                    for (int i = LUMA20_INT_AR; i <= LUMA20_INT_BM; ++i) Update(panel, dev, i);
                    return 1;
                case LUMA20_DIGITAL_OUT: Update(panel, dev, LUMA20_DIGITAL_OUT); return 1;
                // Shown with the state, as lists of their codes and in hex.
                case LUMA20_ERRORS:
                case LUMA20_WARNINGS:
                // Claimed so that the common procedure doesn't draw the record over the text
                // ShowStatus has put there.
                case LUMA20_FLAGS: return 1;
                default: break;
            }
            break;
        }
        case OCM_RUNSTARTED:
            if (!s) break;
            // Action 0 is posted only when the injection setting is on. The device time is read in
            // either case, and the message then goes on to the common procedure.
            if (dev->params[LUMA20_AZ_INJECTION].val.u != 0)
                DEV_PostActionEx(dev, dev->ops.OpAction, 0, nullptr, 0, kDropLevel);
            DEV_PostRead(dev, dev->ops.OpRead, LUMA20_DEVICE_TIME, nullptr, 0);
            break;
        case WM_COMMAND: {
            if (!s) break;
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == kReport) {
                // The state needs no check: s was found through the device stored in it. The
                // window appears where it already is, with size and stacking order unchanged.
                if (HWND report = StateOf(panel)->report)
                    SetWindowPos(report, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
                return 1;
            }
            if (id == kDecodeErrors) {
                // The byte counts, 6 for errors and 2 for warnings, must agree with those in
                // ShowStatus.
                HASH_ShowFaultSet(panel, dev, LUMA20_ERRORS, 6, L"Errors", LUMA20_ErrorText, LUMA20_ShowBitsBox);
                return 1;
            }
            if (id == kDecodeWarnings) {
                HASH_ShowFaultSet(panel, dev, LUMA20_WARNINGS, 2, L"Warnings", LUMA20_WarningText, LUMA20_ShowBitsBox);
                return 1;
            }
            if (id == kClearErrors) {
                DEV_PostAction(dev, dev->ops.OpAction, 3, GetParent(panel), OCM_RESULT);
                return 1;
            }
            // The output level is refused while the line is not the remote output.
            if (id == LUMA20_DIGITAL_OUT && code == EN_KILLFOCUS &&
                DRV_PeekWord(&dev->params[LUMA20_UIO_CONFIG]) != kRemoteOutput) {
                // The parent gets a result of 1 straight away, without a job being posted, and the
                // common procedure never sees that the edit lost the focus.
                SendMessageW(GetParent(panel), OCM_RESULT, reinterpret_cast<WPARAM>(dev), 1);
                return 1;
            }
            break;
        }
        case WM_CLOSE: return 1;
        case WM_DESTROY: {
            // Cleared first, so that users of the driver state no longer find a window that is
            // going away.
            if (s) s->panelWindow = nullptr;
            PanelState* state = StateOf(panel);
            if (!state) break;
            // The report window may already be gone or never have been made; IsWindow is false for
            // both.
            if (IsWindow(state->report)) DestroyWindow(state->report);
            // The common procedure runs while the state still exists, because messages it causes
            // may look up the device. The pointer is cleared before the delete, so that later
            // messages such as WM_NCDESTROY find null and not freed memory.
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
