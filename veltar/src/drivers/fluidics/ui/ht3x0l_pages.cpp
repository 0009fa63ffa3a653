// The HT3X0L autosampler's settings pages and on-line panel. The page keeps
// its ranges in step with what is chosen on it (syringe, model, tray,
// numbering, sample volume) before anything is stored, and greys the
// settings a zero cycle count makes pointless. The panel reads the status
// every second tick; its four status readouts borrow the control ids of
// records the panel never shows, and are written only from the status.
#include <atomic>
#include <cwchar>
#include <iterator>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/fluidics/ht3x0l.h"
#include "foundation/translate.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Compared with the position chosen in the model list. This model is shown without decimals and
// has speed limits of its own.
constexpr int kLvModel = 2;
constexpr int kStatus2Id = HT3_STATE;
constexpr int kGcreadyId = HT3_VIAL_TYPE;
constexpr int kLockedId = HT3_VIAL_DEPTH;
// This is the error record's own index, and ShowStatus reads that same record for the text.
constexpr int kErrorId = HT3_ERROR;

// These share the limits of a tenth of the syringe up to the whole syringe. The injection volume
// is left out because its lower limit is fixed; ApplyVolumeRanges sets it separately.
constexpr int kVolumes[] = {HT3_SAMPLE_VOLUME,     HT3_PULLUP_VOLUME,   HT3_PREWASH_VOLUME, HT3_LOOPWASH_VOLUME,
                            HT3_SAMPLEWASH_VOLUME, HT3_POSTWASH_VOLUME, HT3_DERIV_VOLUME};

// A cycle count and the settings that only matter while it is not zero.
struct CycleRule {
    int cycles;
    // Record indices that are also control ids; -1 fills the unused places and is skipped.
    int dependents[3];
};
// No setting depends on two counts, so the rules can be applied singly and in any order. A setting
// listed twice would be enabled or greyed by whichever rule ran last.
constexpr CycleRule kCycleRules[] = {
    {HT3_PREWASH_CYCLES, {HT3_PREWASH_VOLUME, HT3_PREWASH_MODE, HT3_PRESOLVENT}},
    {HT3_LOOPWASH_CYCLES, {HT3_LOOPWASH_VOLUME, -1, -1}},
    {HT3_SAMPLEWASH_CYCLES, {HT3_SAMPLEWASH_VOLUME, HT3_WASTE_INTO_LOOP, -1}},
    {HT3_POSTWASH_CYCLES, {HT3_POSTWASH_VOLUME, HT3_POSTWASH_MODE, HT3_POSTSOLVENT}},
    {HT3_DERIV_CYCLES, {HT3_DERIV_VOLUME, HT3_DERIV_TIME, HT3_DERIV_VIAL}},
};

bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= HT3_PARAM_COUNT; }
const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

INT_PTR Answer(HWND dialog, LRESULT result) {
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

// One slot for each page, so that the settings page and the start/stop page keep their devices
// apart.
DRV_PageSlot g_page;
DRV_PageSlot g_startStop;

// The list position is used as the stored value. With nothing selected CB_GETCURSEL gives -1, and
// the fallback, which callers take from the record, is used.
uint32_t Chosen(HWND page, int id, uint32_t fallback) {
    const LRESULT sel = SendMessageW(GetDlgItem(page, id), CB_GETCURSEL, 0, 0);
    return sel >= 0 ? static_cast<uint32_t>(sel) : fallback;
}

// What an edit holds now, or the record's value when it holds no number.
double Edited(HWND page, int index, const DeviceContext* dev) {
    // The variable is filled from the record first, so its value stands when there is no edit. Its
    // type follows the record's, and a whole number is widened to double on return.
    const ParamRecord& rec = dev->params[index];
    HWND edit = GetDlgItem(page, index);
    if (rec.type == DVT_DOUBLE) {
        double d = rec.val.d;
        if (edit) UTL_GetValidatedValue(edit, &d);
        return d;
    }
    int32_t n = static_cast<int32_t>(rec.val.u);
    if (edit) UTL_GetValidatedValue(edit, &n);
    return n;
}

// The limits go into the member that matches the record's type. For a whole-number record they are
// cut to unsigned integers, so 2.5 becomes 2, and a negative limit must not be passed.
void SetRange(HWND page, DeviceContext* dev, int index, double lo, double hi, int decimals) {
    const ParamRecord& rec = dev->params[index];
    ParamValue min{}, max{};
    if (rec.type == DVT_DOUBLE) {
        min.d = lo;
        max.d = hi;
    } else {
        min.u = static_cast<uint32_t>(lo);
        max.u = static_cast<uint32_t>(hi);
    }
    if (HWND edit = GetDlgItem(page, index)) DUI_SetupNumberEditEx(edit, &rec, &min, &max, &decimals);
}

// Goes by the model chosen on the page, not the stored one, so the display follows a choice that
// has not been saved yet.
int Decimals(HWND page, DeviceContext* dev) {
    return Chosen(page, HT3_MODEL, dev->params[HT3_MODEL].val.u) == kLvModel ? 0 : 1;
}

// The speed limits depend on the sample volume and the model as the page shows them now, so this
// has to run again when either changes.
void ApplySpeedRanges(HWND page, DeviceContext* dev) {
    double lo = 0, hi = 0;
    const bool lv = Chosen(page, HT3_MODEL, dev->params[HT3_MODEL].val.u) == kLvModel;
    HT3X0L_SpeedLimits(Edited(page, HT3_SAMPLE_VOLUME, dev), lv, &lo, &hi);
    for (int i : {HT3_FILL_SPEED, HT3_INJECTION_SPEED}) SetRange(page, dev, i, lo, hi, Decimals(page, dev));
}

// For a syringe volume of 10 the listed volumes get 1 to 10 and the injection volume 0.1 to 10.
// The speeds come last: they depend on the model too, and they read the sample volume edit, which
// has just been given its new range.
void ApplyVolumeRanges(HWND page, DeviceContext* dev) {
    const double v = HT3X0L_SyringeVolume(Chosen(page, HT3_SYRINGE, dev->params[HT3_SYRINGE].val.u));
    const int decimals = Decimals(page, dev);
    for (int i : kVolumes) SetRange(page, dev, i, 0.1 * v, v, decimals);
    SetRange(page, dev, HT3_INJECTION_VOLUME, 0.1, v, decimals);
    ApplySpeedRanges(page, dev);
}

// The tray and the numbering together decide the last vial, so a change of either resets both
// ranges. Zero is accepted for both vials.
void ApplyVialRanges(HWND page, DeviceContext* dev) {
    const uint32_t tray = Chosen(page, HT3_TRAY, dev->params[HT3_TRAY].val.u);
    const bool sectors = IsDlgButtonChecked(page, HT3_SECTOR_NUMBERING) == BST_CHECKED;
    SetRange(page, dev, HT3_SAMPLE_VIAL, 0, HT3X0L_LastVialOf(tray, sectors), 0);
    SetRange(page, dev, HT3_DERIV_VIAL, 0, HT3X0L_LastDerivationVial(tray, sectors), 0);
}

// Takes the count from the edit, so greying follows typing before anything is stored. The
// dependents are only disabled; their values stay as they are.
void ApplyCycleRule(HWND page, DeviceContext* dev, const CycleRule& rule) {
    const BOOL on = Edited(page, rule.cycles, dev) != 0 ? TRUE : FALSE;
    for (int d : rule.dependents)
        if (d >= 0)
            if (HWND c = GetDlgItem(page, d)) EnableWindow(c, on);
}

// The speed ranges are not called here because ApplyVolumeRanges ends with them. The controls must
// exist and hold their values already, since every step reads the page.
void ApplyAll(HWND page, DeviceContext* dev) {
    ApplyVolumeRanges(page, dev);
    ApplyVialRanges(page, dev);
    for (const CycleRule& rule : kCycleRules) ApplyCycleRule(page, dev, rule);
}

struct Placed {
    int index;
    // Rows are counted from the top of the page, not from the top of a group box.
    uint32_t column, row;
};

// The places have to agree with the boxes in BuildPage: the derivatization box starts at row 10 of
// column 1 and is four rows high, which fits its entries at rows 10 to 13.
constexpr Placed kPageControls[] = {
    {HT3_MODEL, 0, 0},          {HT3_SYRINGE, 0, 1},          {HT3_TRAY, 0, 2},
    {HT3_INJECTION_VOLUME, 0, 5}, {HT3_INJECTION_SPEED, 0, 6},
    {HT3_SAMPLE_VOLUME, 0, 9},  {HT3_FILL_SPEED, 0, 10},      {HT3_PULLUP_STROKES, 0, 11},
    {HT3_PULLUP_VOLUME, 0, 12}, {HT3_VISCOSITY_DELAY, 0, 13},
    {HT3_PREWASH_CYCLES, 1, 0}, {HT3_PREWASH_VOLUME, 1, 1},   {HT3_PREWASH_MODE, 1, 2},
    {HT3_PRESOLVENT, 1, 3},     {HT3_SAMPLEWASH_CYCLES, 1, 5}, {HT3_SAMPLEWASH_VOLUME, 1, 6},
    {HT3_WASTE_INTO_LOOP, 1, 7}, {HT3_POSTWASH_CYCLES, 2, 0}, {HT3_POSTWASH_VOLUME, 2, 1},
    {HT3_POSTWASH_MODE, 2, 2},  {HT3_POSTSOLVENT, 2, 3},      {HT3_LOOPWASH_CYCLES, 2, 5},
    {HT3_LOOPWASH_VOLUME, 2, 6},
    {HT3_DERIV_CYCLES, 1, 10},  {HT3_DERIV_VIAL, 1, 11},      {HT3_DERIV_VOLUME, 1, 12},
    {HT3_DERIV_TIME, 1, 13},
    {HT3_NO_GCREADY, 2, 9},     {HT3_SECTOR_NUMBERING, 2, 10}, {HT3_SAMPLE_VIAL, 2, 12},
    {HT3_WASH_CYCLES, 2, 13},
};

void BuildPage(HWND page, DeviceContext* dev) {
    DUI_CreateGroupBox(page, Tr(L"Config parameters"), 0, 0, 1, 3, 4000);
    DUI_CreateGroupBox(page, Tr(L"Injection parameters"), 0, 5, 1, 2, 4001);
    DUI_CreateGroupBox(page, Tr(L"Sample parameters"), 0, 9, 1, 5, 4002);
    DUI_CreateGroupBox(page, Tr(L"Washing parameters"), 1, 0, 2, 8, 4003);
    DUI_CreateGroupBox(page, Tr(L"Derivatization parameters"), 1, 10, 1, 4, 4004);
    for (const Placed& p : kPageControls) DUI_CreateParamControl(page, p.index, dev, 0, nullptr, p.column, p.row);
}

}  // namespace

// Codes without a case, such as 6 and 9, are written into buffer as decimal digits. The result may
// point into buffer, so it is valid only until the caller reuses it.
const wchar_t* HT3X0L_StateText(uint32_t code, wchar_t* buffer, size_t size) {
    switch (code) {
        case 0: return Tr(L"Ready");
        case 1: return Tr(L"Running");
        case 2: return Tr(L"Wait GC");
        case 3: return Tr(L"Checking vial");
        case 4: return L"Trigger";
        case 5: return Tr(L"Prepare sample");
        case 7: return Tr(L"Wash running");
        case 8: return Tr(L"Error");
        case 10: return Tr(L"Aborted");
        default: PLT_swprintf(buffer, size, L"%u", code); return buffer;
    }
}

// Unlisted codes come out as at least four hexadecimal digits, so 26 gives "001A". As with the
// state text, the result may be the caller's buffer.
const wchar_t* HT3X0L_ErrorText(uint32_t code, wchar_t* buffer, size_t size) {
    switch (code) {
        case 0: return Tr(L"No error");
        case 1: return Tr(L"Invalid parameter");
        case 2: return Tr(L"Vial check failed");
        case 3: return Tr(L"Injection failed");
        default: PLT_swprintf(buffer, size, L"%04X", code); return buffer;
    }
}

INT_PTR HT3X0L_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (HasTable(dev)) {
                // The controls have to be there before ApplyAll, which passes over missing edits
                // and would leave the page without limits.
                BuildPage(page, dev);
                ApplyAll(page, dev);
            }
            break;
        case WM_COMMAND: {
            if (!HasTable(dev)) break;
            const int id = LOWORD(wParam);
            // Notification codes overlap between kinds of control, so each is tested together with
            // an id. Edits are acted on when they lose the focus, so a half-typed number does not
            // move the limits. The sample volume is tested before the general edit case, which
            // looks only for cycle counts.
            const int code = HIWORD(wParam);
            if (code == CBN_SELCHANGE && (id == HT3_MODEL || id == HT3_SYRINGE)) ApplyVolumeRanges(page, dev);
            else if (code == EN_KILLFOCUS && id == HT3_SAMPLE_VOLUME) ApplySpeedRanges(page, dev);
            else if ((code == CBN_SELCHANGE && id == HT3_TRAY) || (code == BN_CLICKED && id == HT3_SECTOR_NUMBERING))
                ApplyVialRanges(page, dev);
            else if (code == EN_KILLFOCUS)
                for (const CycleRule& rule : kCycleRules)
                    if (rule.cycles == id) ApplyCycleRule(page, dev, rule);
            // The message still goes on to the shared page procedure.
            break;
        }
        case DUIM_SHOWSETTINGS:
            if (HasTable(dev)) {
                // The stored values are put on the page first, because ApplyAll takes its choices
                // from the controls; the other way round the limits would follow the previous
                // contents. The message is then answered here and not passed on.
                DUI_ShowSettings(page, dev);
                ApplyAll(page, dev);
            }
            return Answer(page, 1);
        case WM_CLOSE: return Answer(page, 1);
        case WM_DESTROY: {
            return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        }
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR HT3X0L_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStop, page, message, lParam);
    if (message == WM_INITDIALOG) {
        // Each box has a record of its own, so the shared procedure called below needs no help
        // with them.
        if (HasTable(dev)) {
            DUI_CreateGroupBox(page, Tr(L"Start-up parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, HT3_LOCK_KEYBOARD, dev, DUC_CHECK, nullptr, 0, 0);
            DUI_CreateGroupBox(page, Tr(L"Stop parameters"), 1, 0, 1, 1, 4001);
            DUI_CreateParamControl(page, HT3_UNLOCK_KEYBOARD, dev, DUC_CHECK, nullptr, 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

namespace {

// Text that is already right is not set again, which spares a repaint at each status read.
void SetIfDiffers(HWND panel, int id, const wchar_t* text) {
    HWND c = GetDlgItem(panel, id);
    if (c && UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
}

// One word feeds four readouts: the low byte is the state, bit 8 GCREADY and bit 9 the keyboard
// lock. 0x0301 gives "Running", "0301", "1" and "Yes". The error text comes from a record of its
// own.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t result) {
    const uint32_t word = dev->params[HT3_STATUS].val.u;
    wchar_t buffer[32], text[32];
    // Only the main status control takes on the result of the read; the other readouts get text
    // alone.
    if (HWND c = GetDlgItem(panel, HT3_STATUS)) DUI_SetControlStatus(c, result);
    SetIfDiffers(panel, HT3_STATUS, HT3X0L_StateText(word & 0xFFu, buffer, 32));
    PLT_swprintf(text, 32, L"%04X", word);
    SetIfDiffers(panel, kStatus2Id, text);
    PLT_swprintf(text, 32, L"%d", static_cast<int>((word >> 8) & 1u));
    SetIfDiffers(panel, kGcreadyId, text);
    SetIfDiffers(panel, kLockedId, Tr((word & 0x200u) ? L"Yes" : L"No"));
    // The worker stores it whole for the sequence runner; read it the same way.
    const uint32_t error = std::atomic_ref<uint32_t>(dev->params[HT3_ERROR].val.u).load(std::memory_order_relaxed);
    // The buffer can be used a second time because the state text has already been handed to its
    // control.
    SetIfDiffers(panel, kErrorId, HT3X0L_ErrorText(error, buffer, 32));
}

// The order is the row order on the panel. The group box is created with a height of 5, so a
// longer list needs that number changed too.
constexpr int kAdjustable[] = {HT3_SAMPLE_VIAL, HT3_WASH_CYCLES, HT3_PRESOLVENT, HT3_POSTSOLVENT, HT3_DERIV_VIAL};

}  // namespace

INT_PTR HT3X0L_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = message == WM_INITDIALOG
                             ? reinterpret_cast<DeviceContext*>(lParam)
                             : reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (HasTable(dev)) {
                DUI_CreatePanelGroup(panel, 0, Tr(L"Adjustable parameters"), 0, 5);
                for (uint32_t row = 0; row < std::size(kAdjustable); ++row)
                    DUI_CreatePanelControl(panel, kAdjustable[row], dev, row);
                DUI_CreateOperationBox(panel, dev, 7);
                DUI_CreatePanelGroup(panel, 0, Tr(L"Status parameters"), DUI_PANEL_RIGHT | 0, 5);
                DUI_CreatePanelControl(panel, HT3_STATUS, dev, DUI_PANEL_RIGHT | 0);
                DUI_CreatePanelReadout(panel, kStatus2Id, dev, Tr(L"Status 2"), 0, DUI_PANEL_RIGHT | 1);
                DUI_CreatePanelReadout(panel, kGcreadyId, dev, L"GCREADY", 0, DUI_PANEL_RIGHT | 2);
                DUI_CreatePanelReadout(panel, kLockedId, dev, Tr(L"Keyboard locked"), 0, DUI_PANEL_RIGHT | 3);
                DUI_CreatePanelReadout(panel, kErrorId, dev, Tr(L"Error"), 0, DUI_PANEL_RIGHT | 4);
            }
            break;
        case WM_TIMER:
            if (!HasTable(dev)) break;
            // The count is tested before it is raised, so a panel starting from 0 reads at its
            // first tick and then at the third and fifth.
            if (dev->panelTicks++ % 2 == 0) {
                DEV_PostRead(dev, dev->ops.OpRead, HT3_STATUS, panel, DUIM_UPDATECONTROL);
                // These records can change without a read posted from here, so the panel sends
                // itself an update for each. The call runs at once, inside this tick, and goes
                // through to the shared procedure with the record's stored status.
                for (int i : kAdjustable)
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i),
                                 static_cast<LPARAM>(dev->params[i].status));
            }
            return 1;
        case DUIM_UPDATECONTROL:
            if (!HasTable(dev)) break;
            if (wParam == HT3_STATUS) {
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                return Answer(panel, 1);
            }
            // The shared procedure would take these ids for record indices and could overwrite
            // texts that ShowStatus made from the status word, so such updates stop here.
            if (wParam == kStatus2Id || wParam == kGcreadyId || wParam == kLockedId || wParam == kErrorId)
                return Answer(panel, 1);
            break;
        case WM_CLOSE: return Answer(panel, 1);
        case WM_DESTROY: {
            // The local dev was fetched before this, so the shared procedure still gets the device
            // although the stored pointer is already gone.
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            return DUI_PanelProc(panel, message, wParam, lParam, dev);
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
