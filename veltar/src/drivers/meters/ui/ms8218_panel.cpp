// The MS8218's on-line panel: the value with the function and unit as its
// label, and the annunciators of the state word in words.
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/meters/ms8218.h"
#include "drivers/meters/ui/meter_panel_texts.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// The first three are record indices and also the ids of the controls showing those records.
// PARAM_COUNT is the table size the shared procedure demands before it calls Refresh, so the
// indices need no check there.
enum { STATE = 0, VALUE = 1, UNIT = 2, PARAM_COUNT = 3 };
constexpr int kValueLabel = 1001;

const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

void SetWhenDiffers(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// Builds a comma-separated list that begins with the mode, so it is never empty. For 0x02090000,
// bit 19 gives "Auto", bit 16 adds "Hold" and bits 24-25 hold 2, which adds "Min": "Auto, Hold,
// Min" before translation.
std::wstring StateText(uint32_t state) {
    std::wstring text = Tr(state & (1u << 19) ? L"Auto" : L"Manual");
    const struct {
        uint32_t bit;
        const wchar_t* name;
        bool translated;
    } kFlags[] = {{16, L"Hold", false}, {17, L"Over", true}, {18, L"Low battery", true}, {20, L"Rel.", false}};
    for (const auto& f : kFlags)
        if (state & (1u << f.bit)) text += std::wstring(L", ") + (f.translated ? Tr(f.name) : f.name);
    // Indexed by the two-bit field, so all four values are covered; 0 is null and adds nothing.
    static const wchar_t* const kMaxMin[4] = {nullptr, L"Max", L"Min", L"Max--Min"};
    if (const wchar_t* m = kMaxMin[(state >> 24) & 3]) text += std::wstring(L", ") + m;
    return text;
}

// Called for an update of the value record, but it rewrites the label and the state text too,
// since function, unit and annunciators can change along with the value.
void Refresh(HWND panel, DeviceContext* dev, uint32_t status) {
    const ParamRecord* p = dev->params;
    DUI_SetControlStatus(GetDlgItem(panel, VALUE), status);
    wchar_t text[128];
    PLT_swprintf(text, 128, L"%.4f", p[VALUE].val.d);
    SetWhenDiffers(GetDlgItem(panel, VALUE), text);
    // The function number is the low five bits of the state word. A number without a name gives
    // null and is shown as "?".
    const wchar_t* function = MS8218_FunctionName(p[STATE].val.u & 0x1F);
    PLT_swprintf(text, 128, L"%s [%s]:", function ? Tr(function) : L"?", MS8218_UnitText(p[UNIT].val.u));
    SetWhenDiffers(GetDlgItem(panel, kValueLabel), text);
    SetWhenDiffers(GetDlgItem(panel, STATE), StateText(p[STATE].val.u).c_str());
}

// The final true makes the shared procedure answer WM_CLOSE itself.
constexpr MET_MeasurePanel kPanel = {PARAM_COUNT, VALUE, STATE, Refresh, true};

}  // namespace

INT_PTR MS8218_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return MET_MeasurePanelProc(panel, message, wParam, lParam, kPanel);
}
